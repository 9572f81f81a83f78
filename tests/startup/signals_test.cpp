// The signal thread: handlers run in an ordinary thread, switched per phase.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "gtest/gtest.h"
#include "platform/sys.h"
#include "startup/startup.h"

namespace {

std::atomic<int> gLastSignal{0};
std::atomic<pthread_t> gHandlerThread;

void Record(int sig) {
  gHandlerThread = pthread_self();
  gLastSignal = sig;
}

bool WaitForSignal(int sig) {
  for (int i = 0; i < 1000 && gLastSignal.load() != sig; ++i) ::usleep(10000);
  return gLastSignal.load() == sig;
}

TEST(Signals, InstalledHandlersAreTheHandOver) {
  InstallSignalHandlers();
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGTERM})
    EXPECT_EQ(CurrentSignalHandler(sig), &HandOver) << sig;
}

TEST(Signals, HandlerRunsOnTheSignalThreadNotTheInterruptedOne) {
  InstallSignalHandlers();
  SetSignalHandler(SIGTERM, Record);
  StartSignalThread();
  ::kill(::getpid(), SIGTERM);
  ASSERT_TRUE(WaitForSignal(SIGTERM));
  EXPECT_FALSE(pthread_equal(gHandlerThread.load(), pthread_self()));
}

TEST(Signals, SwitchedHandlerTakesOverForThatSignalOnly) {
  InstallSignalHandlers();
  SetSignalHandler(SIGINT, BusySignalHandler);
  EXPECT_EQ(CurrentSignalHandler(SIGINT), &BusySignalHandler);
  EXPECT_EQ(CurrentSignalHandler(SIGTERM), &HandOver);
  SetSignalHandler(SIGINT, HandOver);
  EXPECT_EQ(CurrentSignalHandler(SIGINT), &HandOver);
}

void* Fault(void*) {
  ::pthread_kill(pthread_self(), SIGSEGV);
  return nullptr;  // not reached: the faulting thread is parked
}

// A fault in some thread is passed to the signal thread, so the device is still handed over.
TEST(Signals, FaultInAnotherThreadReachesTheSignalThread) {
  InstallSignalHandlers();
  SetSignalHandler(SIGSEGV, Record);
  StartSignalThread();
  pthread_t faulting;
  ASSERT_EQ(::pthread_create(&faulting, nullptr, Fault, nullptr), 0);
  ::pthread_detach(faulting);
  ASSERT_TRUE(WaitForSignal(SIGSEGV));
  EXPECT_FALSE(pthread_equal(gHandlerThread.load(), faulting));
}

}  // namespace
