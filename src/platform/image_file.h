// A partition stood in for by an image file of the partition's size: what the simulator and
// disc-check's view of a device folder answer for a partition's size.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

// The size of the image file open on `fd`; -1 with ENOTTY when it is no regular file.
inline int64_t ImageFileBytes(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = ENOTTY;
    return -1;
  }
  return st.st_size;
}
