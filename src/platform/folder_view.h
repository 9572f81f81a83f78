// A folder of the PC seen as the device sees its file system: the simulator's device folder,
// and disc-check's disc and device folders. One view, so that both answer a path as the
// device's kernel does: links and ".." resolved inside the folder that stands for "/" (an
// absolute link target starts again from it, ".." stops at it, a loop fails with ELOOP), the
// disc listed in the disc's order, a partition's size that of its image file, and a write on
// a read-only view refused with EROFS.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

// As the kernel's own limit on the links one lookup follows.
constexpr int kMaxLinksFollowed = 40;

// The PC's folders behind a device's "/": `root` ("" for none: only the mount is there) and a
// second folder, `mounted`, over the device path `mountAt` (a name just below "/", "/cdrom";
// null for no mount). The strings are not copied: they must outlive the view's use.
struct FolderView {
  const char* root = "";
  const char* mountAt = nullptr;
  const char* mounted = nullptr;
};

// What the lookup of a device path found.
struct Lookup {
  int error = 0;        // 0, or the kernel's errno: ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG...
  bool exists = false;  // with no error: the entry is there (else only its folder is)
  // The device path reached, every link and ".." resolved; after an error, what was not
  // resolved follows as it was given.
  char inside[PATH_MAX] = "";
};

// Resolves the absolute device path `path` in `view`, one name at a time with openat and
// O_NOFOLLOW (so no link on the PC's side is ever followed by the PC), the last link only when
// `followLast`. Allocates nothing: the simulator's hand-over maps paths where an allocation
// could wait for ever.
void Resolve(const FolderView& view, const char* path, bool followLast, Lookup* out);
// The PC's path of the resolved device path `inside` into `out`; false when it does not fit
// or the view has no folder for it.
bool HostPathOf(const FolderView& view, const char* inside, char* out, size_t room);

// The end of a RealPath answered from a device path already resolved: copied out whole, or
// refused as too long, as realpath(3) does.
inline bool CopyResolvedPath(const std::string& inside, char* resolved, size_t size) {
  if (inside.size() >= size) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(resolved, inside.c_str(), inside.size() + 1);
  return true;
}

// The size of the image file open on `fd`, standing for a partition of its size; -1 with
// ENOTTY when it is no regular file.
inline int64_t ImageFileBytes(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = ENOTTY;
    return -1;
  }
  return st.st_size;
}

// Whether an open with `flags`, or an fopen with `mode`, may change the file.
inline bool OpenWrites(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}
inline bool ModeWrites(const char* mode) {
  return std::strpbrk(mode, "wa+") != nullptr;
}

// A change refused by a read-only file system.
inline int ReadOnlyRefusal() {
  errno = EROFS;
  return -1;
}

// A folder of the disc as the kernel lists an ISO 9660 directory: "." and ".." first, then
// the entries by name (the order of the directory's records), whatever order the PC's own
// file system keeps, so that the language menu goes through the folders as on the device.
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
