// Signals become handler calls on a thread of their own.
//
// Every thread blocks SIGHUP, SIGINT, SIGQUIT and SIGTERM; the signal thread takes them
// with sigwait and runs the current handler there. A handler therefore never interrupts a
// thread that holds the message-queue or console lock, and it may take both.
//
// SIGSEGV cannot be waited for: it belongs to the thread that faulted. Its handler passes
// the fault on to the signal thread (as SIGUSR2) and parks the faulting thread for good, so
// the device is still handed over. A fault in the signal thread itself has no one to pass
// it to: the default action (a core dump) takes over.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "startup/startup.h"

namespace {

constexpr int kRelayedFault = SIGUSR2;
std::atomic<SignalHandler> gHandlers[NSIG];
std::atomic<pid_t> gSignalThreadId{0};

void NothingToDo(int) {}

sigset_t WaitedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, kRelayedFault}) sigaddset(&set, sig);
  return set;
}

void OnFault(int) {
  pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  if (self == gSignalThreadId.load() || gSignalThreadId.load() == 0) {
    ::signal(SIGSEGV, SIG_DFL);
    return;  // the faulting instruction runs again and ends the process
  }
  ::kill(::getpid(), kRelayedFault);
  for (;;) ::pause();
}

void* SignalThread(void*) {
  gSignalThreadId = static_cast<pid_t>(::syscall(SYS_gettid));
  sigset_t set = WaitedSignals();
  for (;;) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;
    if (sig == kRelayedFault) sig = SIGSEGV;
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

void InstallSignalHandlers() {
  sigset_t set = WaitedSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread and child
  // A handler of their own (never run, they stay blocked) so that even as process 1 the
  // kernel does not discard these signals.
  struct sigaction quiet;
  std::memset(&quiet, 0, sizeof quiet);
  quiet.sa_handler = NothingToDo;
  quiet.sa_flags = SA_RESTART;
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, kRelayedFault}) ::sigaction(sig, &quiet, nullptr);
  struct sigaction fault;
  std::memset(&fault, 0, sizeof fault);
  fault.sa_handler = OnFault;
  ::sigaction(SIGSEGV, &fault, nullptr);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGTERM}) SetSignalHandler(sig, HandOver);
}

void StartSignalThread() {
  pthread_t thread;
  int error = ::pthread_create(&thread, nullptr, SignalThread, nullptr);
  if (error != 0) {
    std::printf("signal thread: %s\n", std::strerror(error));
    return;
  }
  ::pthread_detach(thread);
}
