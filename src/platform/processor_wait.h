// The kernel's word on how long a thread of this process has waited for a processor: the
// same on the device and in the simulator, whose simulated device runs on the PC's threads.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

// From /proc/self/task/TID/schedstat: "time run, time waited on a run queue (both in
// nanoseconds), time slices". -1 where the kernel keeps no such statistics or the thread
// has ended.
inline int64_t ThreadWaitedMicros(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(thread));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[96];
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  char* end = nullptr;
  std::strtoull(text, &end, 10);  // the time run
  if (end == text) return -1;
  const char* waited = end;
  unsigned long long nanos = std::strtoull(waited, &end, 10);
  if (end == waited) return -1;
  return static_cast<int64_t>(nanos / 1000);
}

// From /proc/self/task/TID/stat: the thread is running or ready to run ("R"), not asleep or
// parked. The kernel adds a wait on the run queue to the time above only once the thread
// runs again, so a thread kept from the processor right now shows here first.
inline bool ThreadRunnable(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(thread));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  // "TID (NAME) STATE ...": the name may hold blanks and parentheses, the last ')' ends it.
  const char* close = std::strrchr(text, ')');
  return close != nullptr && close[1] == ' ' && close[2] == 'R';
}

}  // namespace platform
