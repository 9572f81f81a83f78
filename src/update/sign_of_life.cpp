// Something heard is any sound block the output thread wrote (a prompt, a pause, a click) or
// speech still waiting. The cue needs no disc and no language: two soft blips the player
// makes itself (see QueueSignOfLife). Only the writing thread calls this, so its state is
// plain.
#include "update/sign_of_life.h"

#include <algorithm>
#include <cstdint>

#include "audio/audio.h"
#include "messages/messages.h"
#include "platform/sys.h"
#include "power/pic.h"

namespace {

// The heartbeat thread sends once a second: twice that without one, it is taken for dead.
constexpr int64_t kHeartBeatLateMicros = 2000000;

int64_t gLastCue = 0;

}  // namespace

void ShowSignOfLife() {
  const int64_t now = sys::NowMicros();
  if (now - LastHeartBeatMicros() >= kHeartBeatLateMicros) PicSend(kHeartBeat);
  if (MessagesBusy()) return;  // something is about to be heard
  if (now - std::max(LastSoundMicros(), gLastCue) < kQuietMicros) return;
  QueueSignOfLife();
  gLastCue = now;
}
