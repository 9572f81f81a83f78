#include "platform/console.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace console {
namespace {

// Longer lines are cut: no console line of the program comes near it.
constexpr size_t kLineLimit = 2048;

std::atomic<int> gOutput{STDOUT_FILENO};

void WriteAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the console is gone: nothing else to tell it
    text += n;
    size -= static_cast<size_t>(n);
  }
}

void Format(int fd, const char* format, va_list args) {
  if (fd < 0) return;
  const int saved = errno;  // a caller may report errno after its line
  char line[kLineLimit];
  int n = std::vsnprintf(line, sizeof line, format, args);
  if (n > 0) WriteAll(fd, line, std::min(static_cast<size_t>(n), sizeof line - 1));
  errno = saved;
}

}  // namespace

void SetOutput(int fd) { gOutput = fd; }

void Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format(gOutput.load(), format, args);
  va_end(args);
}

void Puts(const char* line) { Printf("%s\n", line); }

void Perror(const char* what) {
  const char* error = std::strerror(errno);
  if (what != nullptr && *what != '\0')
    Errorf("%s: %s\n", what, error);
  else
    Errorf("%s\n", error);
}

void Errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format(STDERR_FILENO, format, args);
  va_end(args);
}

void FlushStreams() {
  for (FILE* stream : {stdout, stderr}) {
    if (::ftrylockfile(stream) != 0) continue;
    std::fflush(stream);  // the lock is recursive: this thread holds it already
    ::funlockfile(stream);
  }
}

}  // namespace console
