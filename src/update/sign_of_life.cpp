// Something heard is any sound block the output thread wrote (a prompt, a pause, a click) or
// speech still waiting. The cue needs no disc and no language: two soft blips the player
// makes itself (see QueueSignOfLife). The writing thread and the watch thread both look, so
// what they share is atomic.
#include "update/sign_of_life.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "audio/audio.h"
#include "messages/messages.h"
#include "platform/sys.h"
#include "power/pic.h"
#include "startup/startup.h"

namespace {

// The heartbeat thread sends once a second: half a second late, it is taken for dead. The
// controller then hears from the write at most this plus one watch period apart.
constexpr int64_t kHeartBeatLateMicros = 1500000;
// Between the units of work (before a set's copy: its checks, the old set's removal; after
// it: the set's sync) a thread of its own looks this often.
constexpr unsigned kWatchMicros = 500000;

std::atomic<int64_t> gLastCue{0};
std::atomic<bool> gWatching{false};

void CueIfQuiet() {
  const int64_t now = sys::NowMicros();
  if (MessagesBusy()) return;  // something is about to be heard
  int64_t lastCue = gLastCue.load();
  if (now - std::max(LastSoundMicros(), lastCue) < kQuietMicros) return;
  // Both threads may find the quiet at once: only the one that claims it cues, or the
  // second pair of blips follows the first.
  if (!gLastCue.compare_exchange_strong(lastCue, now)) return;
  QueueSignOfLife();
}

void* Watch(void*) {
  for (;;) {
    sys::Sleep(kWatchMicros);
    if (InWriteStep()) ShowSignOfLife();
  }
  return nullptr;
}

}  // namespace

void ShowSignOfLife() {
  if (sys::NowMicros() - LastHeartBeatMicros() >= kHeartBeatLateMicros) PicSend(kHeartBeat);
  CueIfQuiet();
}

void WatchForSilence() {
  if (gWatching.exchange(true)) return;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, Watch, nullptr) != 0) {
    gWatching = false;
    return;
  }
  pthread_detach(thread);
}
