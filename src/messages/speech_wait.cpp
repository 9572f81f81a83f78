// Every wait for sound ends: a service thread parked after a fault may never play again,
// and a device that waits for it is a dead device to its user.
#include "messages/speech_wait.h"

#include <cstdint>
#include <mutex>

#include "audio/audio.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/sys.h"

namespace {

// Device time. Speech that has moved nothing for kSpeechStallMicros has a dead or stuck
// service behind it; speech is never waited for longer than kSpeechLimitMicros in all.
// Clicks are waited for between copies, where a late end costs nothing but time, so they get a
// minute before they count as stalled (a loaded machine may hold the output thread for a
// while); once they have, later waits give up at once until the sound moves again (a dead
// output thread would otherwise cost a minute at every pause of a long copy).
constexpr int64_t kSpeechStallMicros = 3000000;
constexpr int64_t kClickStallMicros = 60000000;
constexpr int64_t kSpeechLimitMicros = 120000000;
constexpr unsigned kClickPollMicros = 5000;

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

struct Wait {
  int queue;
  unsigned pollMicros;
  int64_t stallMicros;
  int64_t limitMicros;
};

// Polls `pending` until it is false; false when sound stalled or the limit passed. `*mark`
// is where the sound stood at the end. A stall is counted in the waiter's own polls as well
// as in device time: a waiter that was itself held off the processor (a loaded machine) has
// not watched the sound stand still.
template <typename Pending>
bool WaitWhileMoving(Pending pending, const Wait& wait, SoundMark* mark) {
  const int64_t start = sys::NowMicros();
  const int64_t stallPolls = wait.stallMicros / wait.pollMicros / 2;
  int64_t lastProgress = start;
  int64_t pollsSinceProgress = 0;
  *mark = CurrentMark(wait.queue);
  while (pending()) {
    const int64_t now = sys::NowMicros();
    const SoundMark seen = CurrentMark(wait.queue);
    if (seen != *mark) {
      *mark = seen;
      lastProgress = now;
      pollsSinceProgress = 0;
    }
    const bool stalled = now - lastProgress > wait.stallMicros && pollsSinceProgress >= stallPolls;
    if (stalled || now - start > wait.limitMicros) return false;
    sys::Sleep(wait.pollMicros);
    ++pollsSinceProgress;
  }
  return true;
}

// Where the clicks stood when they last stalled.
std::mutex gClickLock;
bool gClicksStalled = false;
SoundMark gClickStallMark{};

}  // namespace

// Only the player thread takes requests and only the output thread drains the message queue: when
// either never started nothing would ever drain.
bool WaitUntilSpeechEnds(unsigned pollMicros) {
  auto speaking = [] { return MessagesBusy() && MessagePlayerRunning() && AudioOutputRunning(); };
  SoundMark mark;
  return WaitWhileMoving(
      speaking, {kMessageAudioQueue, pollMicros, kSpeechStallMicros, kSpeechLimitMicros}, &mark);
}

// The click queue holds at most three blocks: while they play it drains, so only a stall
// ends the wait early.
void WaitForClickQueue() {
  auto clicking = [] { return AudioQueueCount(kClickAudioQueue) != 0 && AudioOutputRunning(); };
  std::lock_guard<std::mutex> hold(gClickLock);
  if (gClicksStalled && !(CurrentMark(kClickAudioQueue) != gClickStallMark)) return;
  SoundMark mark;
  gClicksStalled = !WaitWhileMoving(
      clicking, {kClickAudioQueue, kClickPollMicros, kClickStallMicros, INT64_MAX}, &mark);
  if (!gClicksStalled) return;
  gClickStallMark = mark;
  console::Printf("clicks stalled\n");
}
