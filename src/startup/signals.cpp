// Signals become handler calls on a thread of their own.
//
// Every thread but the signal thread blocks SIGHUP, SIGINT, SIGQUIT and SIGTERM, so they
// are delivered to the signal thread alone; its asynchronous handler only writes the
// signal number into a pipe, which the same thread reads before it runs the current
// handler in an ordinary context. A handler therefore never runs on a thread that the
// signal interrupted while it held the message-queue lock or was in the middle of allocating,
// and it may do both.
//
// SIGSEGV belongs to the thread that faulted. Its handler passes the fault on to the signal
// thread the same way and parks the faulting thread for good, so the device is still handed
// over. A fault in the signal thread itself has no one to pass it to: the default action (a
// core dump) takes over.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "startup/startup.h"

namespace {

std::atomic<SignalHandler> gHandlers[NSIG];
std::atomic<int> gPipeWrite{-1};
std::atomic<int> gPipeRead{-1};
std::atomic<pid_t> gSignalThreadId{0};
std::atomic<bool> gSignalThreadStarted{false};
std::atomic<pid_t> gFaultedThread{0};  // the thread of the latest SIGSEGV passed on
pid_t gPipeOwner = 0;  // the process that made the pipe

// What the program was started with, for the main application: the signal mask of the
// starting thread and the termination signals it had ignored.
sigset_t gStartMask;
bool gStartIgnored[NSIG];
bool gStartStateSaved = false;

void PassOn(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  ssize_t ignored = ::write(gPipeWrite.load(), &byte, 1);
  (void)ignored;
  errno = saved;
}

void OnFault(int sig) {
  pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  if (!gSignalThreadStarted.load() || self == gSignalThreadId.load()) {
    ::signal(SIGSEGV, SIG_DFL);
    return;  // the faulting instruction runs again and ends the process
  }
  gFaultedThread = self;
  PassOn(sig);
  for (;;) ::pause();
}

// A fresh pipe: after a fork the child must not share its parent's.
bool OpenSignalPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a handler never waits
  int oldRead = gPipeRead.exchange(fds[0]);
  int oldWrite = gPipeWrite.exchange(fds[1]);
  if (oldRead >= 0) ::close(oldRead);
  if (oldWrite >= 0) ::close(oldWrite);
  gPipeOwner = ::getpid();
  return true;
}

// No SA_RESTART: these signals reach only the signal thread, whose read of the pipe must
// return to let a deferring runtime (a sanitizer) run the handler.
void Install(int sig, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  ::sigaction(sig, &action, nullptr);
}

constexpr int kTerminationSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kTerminationSignals) sigaddset(&set, sig);
  return set;
}

void* SignalThread(void* arg) {
  gSignalThreadId = static_cast<pid_t>(::syscall(SYS_gettid));
  sigset_t set = TerminationSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  int pipe = static_cast<int>(reinterpret_cast<long>(arg));
  for (;;) {
    unsigned char sig = 0;
    ssize_t n = ::read(pipe, &sig, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    if (sig == SIGSEGV) ThreadFaulted(gFaultedThread.load());
    SignalHandler handler = gHandlers[sig].load();
    if (handler != nullptr) handler(sig);
  }
  return nullptr;
}

}  // namespace

void SetSignalHandler(int signal, SignalHandler handler) {
  if (signal > 0 && signal < NSIG) gHandlers[signal] = handler;
}

SignalHandler CurrentSignalHandler(int signal) {
  return signal > 0 && signal < NSIG ? gHandlers[signal].load() : nullptr;
}

namespace {

void SaveStartSignalState() {
  if (gStartStateSaved) return;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &gStartMask);
  for (int sig : kTerminationSignals) {
    struct sigaction action;
    gStartIgnored[sig] = ::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
  }
  gStartStateSaved = true;
}

}  // namespace

void InstallSignalHandlers() {
  SaveStartSignalState();
  if (gPipeWrite.load() < 0) OpenSignalPipe();
  // Inherited by every thread started later and by a forked child; until the signal thread
  // runs, these signals wait pending.
  sigset_t set = TerminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGTERM}) {
    SetSignalHandler(sig, HandOver);
    Install(sig, sig == SIGSEGV ? OnFault : PassOn);
  }
}

void StartSignalThread() {
  // A forked child makes a pipe of its own: signals meant for the parent stay there.
  if (gPipeOwner != ::getpid()) OpenSignalPipe();
  gSignalThreadStarted = true;
  pthread_t thread;
  int error = ::pthread_create(&thread, nullptr, SignalThread,
                               reinterpret_cast<void*>(static_cast<long>(gPipeRead.load())));
  if (error != 0) {
    console::Printf("signal thread: %s\n", std::strerror(error));
    gSignalThreadStarted = false;
    return;
  }
  ::pthread_detach(thread);
}

// Setting a signal to be ignored discards it where it is pending, so nothing the update was
// sent reaches the main application. The handler is then put back (the program's own
// disposition ends with the exec anyway), so a signal that comes meanwhile is taken here;
// a signal ignored at the start stays ignored. Last, the start mask in this thread, which
// the exec keeps.
void PrepareSignalsForExec(sigset_t* running) {
  for (int sig : kTerminationSignals) ::signal(sig, SIG_IGN);
  for (int sig : kTerminationSignals)
    if (!gStartIgnored[sig]) Install(sig, PassOn);
  ::pthread_sigmask(SIG_SETMASK, &gStartMask, running);
}

void ResumeSignalsAfterExec(const sigset_t& running) {
  for (int sig : kTerminationSignals) Install(sig, PassOn);
  ::pthread_sigmask(SIG_SETMASK, &running, nullptr);
}
