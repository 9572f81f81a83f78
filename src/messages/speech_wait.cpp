// Every wait for sound ends: a service thread parked after a fault may never play again,
// and a device that waits for it is a dead device to its user.
#include "messages/speech_wait.h"

#include <cstdint>
#include <mutex>

#include "audio/audio.h"
#include "messages/messages.h"
#include "messages/stall_watch.h"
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

// How long each sound thread has waited for a processor so far (-1: not known).
struct ProcessorWaits {
  int64_t player;
  int64_t output;
};

int64_t WaitedForProcessor(pid_t thread) {
  return thread == 0 ? -1 : sys::ThreadWaitedForProcessor(thread);
}

ProcessorWaits CurrentWaits() {
  return {WaitedForProcessor(MessagePlayerThread()), WaitedForProcessor(AudioOutputThread())};
}

// How long, since `from`, the threads that have the queue's work now were kept from a
// processor: the player while a request is open (only speech needs it), the output thread
// while the queue holds blocks. One that is ready to run right now counts as kept for the
// whole stall time: the kernel adds a wait to its statistics only once the thread runs. A
// thread with nothing to do is not waited on, however it is served.
int64_t KeptWaiting(const ProcessorWaits& from, int queue) {
  const ProcessorWaits now = CurrentWaits();
  int64_t kept = 0;
  auto add = [&kept](pid_t thread, int64_t then, int64_t later) {
    if (thread != 0 && sys::ThreadRunnable(thread)) kept += StallWatch::kKeptWaitingMicros;
    if (then >= 0 && later >= then) kept += later - then;
  };
  if (queue == kMessageAudioQueue && MessageRequestsOpen())
    add(MessagePlayerThread(), from.player, now.player);
  if (AudioQueueCount(queue) != 0) add(AudioOutputThread(), from.output, now.output);
  return kept;
}

// Polls `pending` until it is false; false when sound stalled or the limit passed. `*mark`
// is where the sound stood at the end. A stall is counted in the waiter's own polls as well
// as in device time: a waiter that was itself held off the processor (a loaded machine) has
// not watched the sound stand still; nor has one whose sound threads were held off it.
template <typename Pending>
bool WaitWhileMoving(Pending pending, const Wait& wait, SoundMark* mark) {
  const int64_t start = sys::NowMicros();
  StallWatch watch(wait.stallMicros, wait.stallMicros / wait.pollMicros / 2);
  watch.Moved(start);
  ProcessorWaits waitsAtMove = CurrentWaits();
  *mark = CurrentMark(wait.queue);
  while (pending()) {
    const int64_t now = sys::NowMicros();
    const SoundMark seen = CurrentMark(wait.queue);
    if (seen != *mark) {
      *mark = seen;
      watch.Moved(now);
      waitsAtMove = CurrentWaits();
    } else {
      const int64_t since = watch.Since();
      if (watch.Stalled(now, [&] { return KeptWaiting(waitsAtMove, wait.queue); })) return false;
      if (watch.Since() != since) waitsAtMove = CurrentWaits();
    }
    if (now - start > wait.limitMicros) return false;
    sys::Sleep(wait.pollMicros);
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
