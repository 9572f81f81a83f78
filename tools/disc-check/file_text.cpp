/*
 * Reads the beginning of a host file and turns raw bytes into quoted text fit for a report.
 */
#include "file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

std::string Text(const std::string& hostPath, size_t limit) {
  // Opened without waiting: a FIFO put in a control file's place must not hold the check.
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return "";
  std::string text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.resize(limit);
    size_t have = 0;
    while (have < limit) {
      // A read may return less than was asked, so the loop continues until the limit, the end or
      // an error.
      const ssize_t got = ::read(fd, &text[have], limit - have);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    text.resize(have);
  }
  ::close(fd);
  return text;
}

std::string Show(const std::string& text) {
  std::string shown;
  // Unsigned, so byte 0xE9 is 233 and prints as \xe9 rather than as a negative number.
  for (unsigned char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return "\"" + shown + "\"";
}
