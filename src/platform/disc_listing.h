// A folder of the disc as the kernel lists an ISO 9660 directory: "." and ".." first, then
// the entries by name (the order of the directory's records), whatever order the PC's own
// file system keeps. The simulator and disc-check list the disc folder this way, so that the
// language menu goes through the folders as on the device.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

class DiscListing {
 public:
  // Takes the whole listing from `dir` at once.
  explicit DiscListing(DIR* dir) {
    while (struct dirent* entry = ::readdir(dir)) entries_.push_back(Copy(*entry));
    std::sort(entries_.begin(), entries_.end(), [](const struct dirent& a, const struct dirent& b) {
      if (Rank(a) != Rank(b)) return Rank(a) < Rank(b);
      return std::strcmp(a.d_name, b.d_name) < 0;
    });
  }
  // The next entry, or null at the end.
  struct dirent* Next() {
    return next_ < entries_.size() ? &entries_[next_++] : nullptr;
  }

 private:
  // A record holds its name and no more (d_reclen bytes): copying a whole struct dirent would
  // read past the end of the last one in readdir's buffer.
  static struct dirent Copy(const struct dirent& entry) {
    struct dirent copy;
    std::memset(&copy, 0, sizeof copy);
    copy.d_ino = entry.d_ino;
    copy.d_off = entry.d_off;
    copy.d_reclen = sizeof copy;
    copy.d_type = entry.d_type;
    std::memcpy(copy.d_name, entry.d_name, ::strnlen(entry.d_name, sizeof copy.d_name - 1));
    return copy;
  }
  static int Rank(const struct dirent& e) {
    return std::strcmp(e.d_name, ".") == 0 ? 0 : std::strcmp(e.d_name, "..") == 0 ? 1 : 2;
  }
  std::vector<struct dirent> entries_;
  size_t next_ = 0;
};

}  // namespace platform
