// The one orderly way out of the update, and the handler that keeps a write going.
//
// Every wait of the hand-over ends, whatever state the other threads are in (a thread
// parked after a fault may hold a lock or never play again): the hand-over lock, the end
// of the key reader and the message lock are waited on for a bounded time, the speech is
// waited for only while it makes progress, and console lines take no lock at all.
#include <pthread.h>

#include <cstdio>
#include <mutex>

#include "audio/audio.h"
#include "input/keypad.h"
#include "messages/message_ids.h"
#include "layout/device_layout.h"
#include "messages/messages.h"
#include "messages/speech_wait.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "power/pic.h"
#include "startup/startup.h"

const char* const kMainApplicationArgv[6] = {"kel1", "-noautorun", "-closefds", "-shutdown",
                                             "-tessel", nullptr};

namespace {

// Device time: a second hand-over waits for the first at most as long as the first can
// take (its speech is waited for two minutes at the most).
constexpr int64_t kHandOverLockMicros = 130000000;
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

}  // namespace

void ExecMainApplication() {
  sigset_t running;
  PrepareSignalsForExec(&running);
  sys::Execvp(layout::kMainApplication, const_cast<char* const*>(kMainApplicationArgv));
  ResumeSignalsAfterExec(running);
}

void HandOver(int signal) {
  if (!ClaimHandOver()) {
    // Another thread is in the middle of a write step: it finishes, and its run hands over.
    if (signal == SIGSEGV) console::Printf("HandOver: after the write\n");
    else BusySignalHandler(signal);
    return;
  }
  // A second entry (the run and a signal at once) waits for the first, which normally ends
  // the process; when its exec failed, the second repeats the steps.
  const bool locked = TakeHandOverLock();
  RestoreKeyboard();
  PlayMessage(msgid::kHandOver, nullptr, Queued::kKeep);
  if (!WaitUntilSpeechEnds(kSpeechPollMicros)) console::Printf("HandOver: speech stalled\n");
  sys::Sync();
  PicSend(kHeartBeat);
  console::Printf("Heart before rebooting\n");
  // The other threads end with the exit or the exec below. They are left running until
  // then, so that a failed exec leaves the device speaking and listening.
  if (sys::GetPpid() == 1) sys::Exit(kExitStartMainApplication);
  console::Printf("reboot with shutdown\n");
  ExecMainApplication();
  ResumeKeyboard();
  ReleaseHandOver();
  if (locked) gHandOverLock.unlock();
}

void BusySignalHandler(int) { PlayMessage(msgid::kBusy, nullptr, Queued::kFlush); }
