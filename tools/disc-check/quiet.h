// The program's parsers print their progress lines on the console; disc-check's own output
// must stay its report alone.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

template <typename Call>
auto Quietly(Call call) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  auto result = call();
  std::fflush(stdout);
  if (saved >= 0) {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
  }
  return result;
}
