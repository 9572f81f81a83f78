// The end of a RealPath answered from a device path already resolved: copied out whole, or
// refused as too long, as realpath(3) does.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

inline bool CopyResolvedPath(const std::string& inside, char* resolved, size_t size) {
  if (inside.size() >= size) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(resolved, inside.c_str(), inside.size() + 1);
  return true;
}
