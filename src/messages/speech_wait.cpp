// Every wait for sound ends: a service thread parked after a fault may never play again,
// and a device that waits for it is a dead device to its user.
#include "messages/speech_wait.h"

#include <cstdint>

#include "audio/audio.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/sys.h"

namespace {

// Device time. Sound that has moved nothing for kStallMicros has a dead or stuck service
// behind it; speech is never waited for longer than kSpeechLimitMicros in all.
constexpr int64_t kStallMicros = 3000000;
constexpr int64_t kSpeechLimitMicros = 120000000;
constexpr unsigned kClickPollMicros = 5000;
constexpr int kClickQueue = 3;

// What moves while sound goes on: requests taken by the player, blocks on the queue, blocks
// played and sound written by the output thread (silence, played while nothing else is,
// does not count).
struct SoundMark {
  unsigned taken;
  int queued;
  unsigned played;
  unsigned written;
  bool operator!=(const SoundMark& o) const {
    return taken != o.taken || queued != o.queued || played != o.played || written != o.written;
  }
};

SoundMark CurrentMark(int queue) {
  return {MessagesTaken(), AudioQueueCount(queue), AudioBlocksPlayed(), AudioSoundWrites()};
}

// Polls `pending` until it is false; false when sound stalled or the limit passed.
template <typename Pending>
bool WaitWhileMoving(Pending pending, int queue, unsigned pollMicros, int64_t limitMicros) {
  const int64_t start = sys::NowMicros();
  int64_t lastProgress = start;
  SoundMark mark = CurrentMark(queue);
  while (pending()) {
    const int64_t now = sys::NowMicros();
    const SoundMark seen = CurrentMark(queue);
    if (seen != mark) {
      mark = seen;
      lastProgress = now;
    }
    if (now - lastProgress > kStallMicros || now - start > limitMicros) return false;
    sys::Sleep(pollMicros);
  }
  return true;
}

}  // namespace

// Only the player thread takes requests and only the output thread drains queue 2: when
// either never started nothing would ever drain.
bool WaitUntilSpeechEnds(unsigned pollMicros) {
  auto speaking = [] { return MessagesBusy() && MessagePlayerRunning() && AudioOutputRunning(); };
  return WaitWhileMoving(speaking, 2, pollMicros, kSpeechLimitMicros);
}

// The click queue holds at most three blocks: while they play it drains, so only a stall
// ends the wait early.
void WaitForClickQueue() {
  auto clicking = [] { return AudioQueueCount(kClickQueue) != 0 && AudioOutputRunning(); };
  if (!WaitWhileMoving(clicking, kClickQueue, kClickPollMicros, INT64_MAX))
    console::Printf("clicks stalled\n");
}
