// Write steps: from the first irreversible write of a run (flash partitions, the serial
// record, the erase, the removal of the old message set) to the end of that write, nothing
// interrupts the writing. A device handed over in the middle of its root image, or with
// half a message set, is broken for its user; one that finishes the step first is not.
//
// So during a step every termination signal only says "busy", and a crashed service thread
// (audio, keypad, player, controller) is noted and left: the run finishes the step, says
// how it went and hands over at its end. A crash of the writing thread itself writes
// nothing more (the thread is parked), so the step is over: it has left a partition or the
// message folder partial, which is a failure like any other. It is said (from memory when
// the disc is gone), "/" is closed for writing, and then the hand-over goes on.
//
// The step and the hand-over exclude each other under one lock: either the step began
// first and a hand-over asked for meanwhile waits for the run's own, or the hand-over began
// first and no step begins.
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "startup/startup.h"
#include "update/root_mount.h"
#include "update/sign_of_life.h"

namespace {

std::mutex gLock;
bool gWriting = false;
pid_t gWriter = 0;   // the thread of the step in progress
int gHandOvers = 0;  // hand-overs under way (a second may wait for a first)

pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

}  // namespace

bool BeginWriteStep() {
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (gHandOvers > 0) return false;
    gWriting = true;
    gWriter = ThisThread();
  }
  WatchForSilence();
  return true;
}

bool InWriteStep() {
  std::lock_guard<std::mutex> hold(gLock);
  return gWriting;
}

void EndWriteStep() {
  std::lock_guard<std::mutex> hold(gLock);
  if (gWriter == ThisThread()) gWriting = false;
}

bool ClaimHandOver() {
  std::lock_guard<std::mutex> hold(gLock);
  if (gWriting && gWriter != ThisThread()) return false;
  ++gHandOvers;
  return true;
}

void ReleaseHandOver() {
  std::lock_guard<std::mutex> hold(gLock);
  if (gHandOvers > 0) --gHandOvers;
}

void ThreadFaulted(pid_t thread) {
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (!gWriting || gWriter != thread) return;
    console::Printf("Writing thread stopped\n");
    gWriting = false;
  }
  PlayMessage(msgid::kFlashError, nullptr, Queued::kFlush);
  sys::Sync();
  RemountRoot(RootAccess::kReadOnly, "mount read-only");
}
