// The kernel's word on a thread: ready to run or asleep, and how long it waited for a
// processor. The speech wait tells a slow sound thread from a stuck one by it.
#include "platform/processor_wait.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

pid_t ThisThread() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool KernelKeepsStatistics() {
  return platform::ThreadWaitedMicros(ThisThread()) >= 0;
}

// Every thread started here runs on the one processor the test keeps for itself.
void KeepToOneProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int first = 0;
  while (!CPU_ISSET(first, &set)) ++first;
  CPU_ZERO(&set);
  CPU_SET(first, &set);
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
}

TEST(ProcessorWait, AThreadAsleepIsNotRunnableAndASpinningOneIs) {
  if (!KernelKeepsStatistics()) GTEST_SKIP() << "no scheduler statistics on this kernel";
  std::mutex lock;
  std::condition_variable wake;
  bool woken = false;
  std::atomic<pid_t> sleeper{0}, spinner{0};
  std::atomic<bool> stop{false};
  std::thread asleep([&] {
    sleeper = ThisThread();
    std::unique_lock<std::mutex> hold(lock);
    wake.wait(hold, [&] { return woken; });
  });
  std::thread spinning([&] {
    spinner = ThisThread();
    while (!stop.load()) {
    }
  });
  while (sleeper.load() == 0 || spinner.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(platform::ThreadRunnable(sleeper.load()));
  EXPECT_TRUE(platform::ThreadRunnable(spinner.load()));
  stop = true;
  spinning.join();
  {
    std::lock_guard<std::mutex> hold(lock);
    woken = true;
  }
  wake.notify_one();
  asleep.join();
}

// Two spinning threads on one processor take turns: each waits about half the time.
TEST(ProcessorWait, ThreadsSharingAProcessorAddUpTheirWait) {
  if (!KernelKeepsStatistics()) GTEST_SKIP() << "no scheduler statistics on this kernel";
  std::thread test([] {
    KeepToOneProcessor();
    std::atomic<bool> stop{false};
    std::atomic<pid_t> ids[2] = {0, 0};
    std::vector<std::thread> spinners;
    for (int i = 0; i < 2; ++i)
      spinners.emplace_back([&, i] {
        ids[i] = ThisThread();
        while (!stop.load()) {
        }
      });
    while (ids[0].load() == 0 || ids[1].load() == 0) std::this_thread::yield();
    const int64_t before = platform::ThreadWaitedMicros(ids[0].load());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t after = platform::ThreadWaitedMicros(ids[0].load());
    stop = true;
    for (std::thread& t : spinners) t.join();
    ASSERT_GE(before, 0);
    EXPECT_GT(after - before, 50000);  // of some 150 ms
  });
  test.join();
}

// No such thread in this process (ids stop below 2^22 on Linux): the kernel's word is "not
// known", never a figure of another thread's.
TEST(ProcessorWait, AThreadTheProcessDoesNotHaveIsNotKnown) {
  const pid_t none = 0x7fffffff;
  EXPECT_EQ(platform::ThreadWaitedMicros(none), -1);
  EXPECT_FALSE(platform::ThreadRunnable(none));
}

}  // namespace
