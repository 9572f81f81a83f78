// The one orderly way out of the update, and the handler that keeps a write going.
//
// Every wait of the hand-over ends, whatever state the other threads are in (a thread
// parked after a fault may hold a lock or never play again): the hand-over lock, the end
// of the key reader and the message lock are waited on for a bounded time, the speech is
// waited for only while it makes progress, and console lines take no lock at all.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "audio/audio.h"
#include "input/keypad.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "power/pic.h"
#include "startup/startup.h"

const char* const kMainApplicationPath = "/kel/kel1";
const char* const kMainApplicationArgv[6] = {"kel1", "-noautorun", "-closefds", "-shutdown",
                                             "-tessel", nullptr};

namespace {

// Device time. Speech that has played nothing for kSpeechStallMicros has a dead or stuck
// service behind it; speech is never waited for longer than kSpeechLimitMicros in all.
constexpr int64_t kSpeechStallMicros = 3000000;
constexpr int64_t kSpeechLimitMicros = 120000000;
// A second hand-over waits for the first at most as long as the first can take.
constexpr int64_t kHandOverLockMicros = kSpeechLimitMicros + 10000000;
constexpr unsigned kSpeechPollMicros = 20000;
constexpr unsigned kLockPollMicros = 20000;

// Polled with try_lock on the device's clock (the thread sanitizer does not see a timed lock
// taken).
std::mutex gHandOverLock;

bool TakeHandOverLock() {
  const int64_t deadline = sys::NowMicros() + kHandOverLockMicros;
  while (!gHandOverLock.try_lock()) {
    if (sys::NowMicros() > deadline) return false;
    sys::Sleep(kLockPollMicros);
  }
  return true;
}

// What moves while speech goes on: requests taken by the player, blocks on queue 2, blocks
// played by the output thread.
struct SpeechMark {
  unsigned taken;
  int queued;
  unsigned played;
  bool operator!=(const SpeechMark& o) const {
    return taken != o.taken || queued != o.queued || played != o.played;
  }
};

SpeechMark CurrentSpeechMark() { return {MessagesTaken(), AudioQueueCount(2), AudioBlocksPlayed()}; }

// Until everything asked for has been said. Only the player thread takes requests and only
// the output thread drains queue 2: when either never started, or stopped making progress,
// nothing more will be said, and the device must still be handed back.
void WaitUntilSpeechEnds() {
  const int64_t start = sys::NowMicros();
  int64_t lastProgress = start;
  SpeechMark mark = CurrentSpeechMark();
  while (MessagesBusy() && MessagePlayerRunning() && AudioOutputRunning()) {
    const int64_t now = sys::NowMicros();
    const SpeechMark seen = CurrentSpeechMark();
    if (seen != mark) {
      mark = seen;
      lastProgress = now;
    }
    if (now - lastProgress > kSpeechStallMicros || now - start > kSpeechLimitMicros) {
      console::Printf("HandOver: speech stalled\n");
      return;
    }
    sys::Sleep(kSpeechPollMicros);
  }
}

}  // namespace

void ExecMainApplication() {
  sigset_t running;
  PrepareSignalsForExec(&running);
  sys::Execvp(kMainApplicationPath, const_cast<char* const*>(kMainApplicationArgv));
  ResumeSignalsAfterExec(running);
}

void HandOver(int) {
  // A second entry (the run and a signal at once) waits for the first, which normally ends
  // the process; when its exec failed, the second repeats the steps.
  const bool locked = TakeHandOverLock();
  RestoreKeyboard();
  PlayMessage(msgid::kHandOver, nullptr, 1);
  WaitUntilSpeechEnds();
  sys::Sync();
  PicSend(8);
  console::Printf("Heart before rebooting\n");
  // The other threads end with the exit or the exec below. They are left running until
  // then, so that a failed exec leaves the device speaking and listening.
  if (sys::GetPpid() == 1) sys::Exit(10);
  console::Printf("reboot with shutdown\n");
  ExecMainApplication();
  ResumeKeyboard();
  if (locked) gHandOverLock.unlock();
}

void BusySignalHandler(int) { PlayMessage(msgid::kBusy, nullptr, 0); }
