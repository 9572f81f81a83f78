#include "platform/folder_view.h"

#include <unistd.h>

#include <cstdio>

namespace platform {
namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool CopyInto(char* out, size_t room, const char* text) {
  const size_t length = std::strlen(text);
  if (length >= room) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

// The next name of `*rest` (slashes skipped), which then points past it; false at the end.
bool NextName(const char** rest, const char** name, size_t* length) {
  const char* at = *rest;
  while (*at == '/') ++at;
  if (*at == '\0') {
    *rest = at;
    return false;
  }
  const char* end = std::strchr(at, '/');
  if (end == nullptr) end = at + std::strlen(at);
  *name = at;
  *length = static_cast<size_t>(end - at);
  *rest = end;
  return true;
}

bool NoNameLeft(const char* rest) {
  while (*rest == '/') ++rest;
  return *rest == '\0';
}

// The name just below "/" that the view's mount covers ("cdrom"), or null.
const char* MountName(const FolderView& view) {
  if (view.mountAt == nullptr || view.mounted == nullptr) return nullptr;
  return view.mountAt[0] == '/' ? view.mountAt + 1 : view.mountAt;
}

bool IsMountName(const FolderView& view, const char* name, size_t length) {
  const char* mount = MountName(view);
  return mount != nullptr && std::strlen(mount) == length && std::memcmp(mount, name, length) == 0;
}

// Opened with O_PATH: a FIFO is found without waiting for a writer, a device file without
// waking its driver.
int OpenName(int folder, const char* name, size_t length, int flags) {
  char copy[NAME_MAX + 1];
  if (length > NAME_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  return ::openat(folder, copy, flags);
}

// The folder of the device path `inside` (its first `length` bytes, "" for "/"), walked down
// again from the view's root: every name on it is a folder reached before, no link. -1 (errno
// ENOENT) for "/" of a view with no root.
int OpenFolder(const FolderView& view, const char* inside, size_t length) {
  const char* rest = inside;
  const char* end = inside + length;
  const char* name = nullptr;
  size_t n = 0;
  int folder = -1;
  const char* probe = rest;
  if (NextName(&probe, &name, &n) && name < end && IsMountName(view, name, n)) {
    folder = ::open(view.mounted, kFolderFlags & ~O_NOFOLLOW);
    rest = probe;
  } else if (view.root[0] != '\0') {
    folder = ::open(view.root, kFolderFlags & ~O_NOFOLLOW);
  } else {
    errno = ENOENT;
  }
  while (folder >= 0 && rest < end && NextName(&rest, &name, &n)) {
    const int next = OpenName(folder, name, n, kFolderFlags);
    ::close(folder);
    folder = next;
  }
  return folder;
}

// The device path being reached: "" stands for "/", then "/name" for each name resolved.
class Reached {
 public:
  explicit Reached(char* text) : text_(text) { text_[0] = '\0'; }
  bool Add(const char* name, size_t length) {
    if (length_ + 1 + length >= sizeof(Lookup::inside)) return false;
    text_[length_++] = '/';
    std::memcpy(text_ + length_, name, length);
    length_ += length;
    text_[length_] = '\0';
    return true;
  }
  // `rest` as it was given, after what was reached: where a lookup failed.
  void AddRest(const char* rest) {
    while (*rest == '/') ++rest;
    if (*rest != '\0') Add(rest, std::min(std::strlen(rest), sizeof(Lookup::inside) - 2));
  }
  void DropLast() {
    while (length_ > 0 && text_[length_ - 1] != '/') --length_;
    if (length_ > 0) --length_;
    text_[length_] = '\0';
  }
  void Clear() { length_ = 0, text_[0] = '\0'; }
  void Finish() {
    if (length_ == 0) std::memcpy(text_, "/", 2);
  }
  size_t Length() const { return length_; }
  const char* Text() const { return text_; }

 private:
  char* text_;
  size_t length_ = 0;
};

}  // namespace

void Resolve(const FolderView& view, const char* path, bool followLast, Lookup* out) {
  out->error = 0;
  out->exists = false;
  Reached reached(out->inside);
  char todo[2][PATH_MAX];  // what is left to resolve; a link's target swaps to the other one
  int current = 0;
  if (path == nullptr || !CopyInto(todo[current], PATH_MAX, path)) {
    out->error = ENAMETOOLONG;
    reached.Finish();
    return;
  }
  int folder = OpenFolder(view, "", 0);
  const char* rest = todo[current];
  const char* name = nullptr;
  size_t length = 0;
  int links = 0;
  bool found = true;
  while (found && NextName(&rest, &name, &length)) {
    const bool last = NoNameLeft(rest);
    const bool mustBeFolder = !last || *rest == '/';  // "name/" is a folder's name
    if (length == 1 && name[0] == '.') continue;
    if (length == 2 && name[0] == '.' && name[1] == '.') {
      // ".." of "/" is "/": the kernel stops there, and so no name leaves the folder.
      if (reached.Length() == 0) continue;
      reached.DropLast();
      if (folder >= 0) ::close(folder);
      folder = OpenFolder(view, reached.Text(), reached.Length());
      if (folder < 0 && (reached.Length() > 0 || view.root[0] != '\0')) {
        out->error = errno;
        found = false;
      }
      continue;
    }
    int entry = -1;
    if (reached.Length() == 0 && IsMountName(view, name, length)) {
      entry = ::open(view.mounted, kFolderFlags & ~O_NOFOLLOW);
    } else if (folder >= 0) {
      entry = OpenName(folder, name, length, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } else {
      errno = ENOENT;
    }
    if (entry < 0) {
      // Missing as the last name, in a folder that is there: the name a create would make.
      const int error = errno;
      if (!(error == ENOENT && last && folder >= 0)) out->error = error;
      reached.AddRest(name);
      found = false;
      continue;
    }
    struct stat st;
    if (::fstat(entry, &st) != 0) {
      out->error = errno;
      ::close(entry);
      reached.AddRest(name);
      found = false;
      continue;
    }
    if (S_ISLNK(st.st_mode) && (followLast || mustBeFolder)) {
      char target[PATH_MAX];
      const ssize_t n =
          ++links > kMaxLinksFollowed ? -1 : ::readlinkat(entry, "", target, sizeof target - 1);
      const int error = links > kMaxLinksFollowed ? ELOOP : n == 0 ? ENOENT : errno;
      ::close(entry);
      char* next = todo[1 - current];
      int written = -1;
      if (n > 0) {
        target[n] = '\0';
        written = std::snprintf(next, PATH_MAX, "%s%s", target, rest);
      }
      if (n <= 0 || written < 0 || written >= PATH_MAX) {
        out->error = n > 0 ? ENAMETOOLONG : error;
        reached.AddRest(name);
        found = false;
        continue;
      }
      // An absolute target starts again from the view's "/", never from the PC's.
      if (target[0] == '/') {
        reached.Clear();
        if (folder >= 0) ::close(folder);
        folder = OpenFolder(view, "", 0);
      }
      current = 1 - current;
      rest = next;
      continue;
    }
    if (!reached.Add(name, length)) {
      ::close(entry);
      out->error = ENAMETOOLONG;
      found = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (folder >= 0) ::close(folder);
      folder = entry;
      continue;
    }
    ::close(entry);
    if (mustBeFolder) {
      out->error = ENOTDIR;
      reached.AddRest(rest);
      found = false;
    }
  }
  if (folder >= 0) ::close(folder);
  out->exists = found && out->error == 0;
  reached.Finish();
}

bool HostPathOf(const FolderView& view, const char* inside, char* out, size_t room) {
  const char* mount = MountName(view);
  const size_t mountLength = mount != nullptr ? std::strlen(mount) : 0;
  const char* folder = view.root;
  const char* rest = inside;
  if (mount != nullptr && inside[0] == '/' && std::strncmp(inside + 1, mount, mountLength) == 0 &&
      (inside[1 + mountLength] == '\0' || inside[1 + mountLength] == '/')) {
    folder = view.mounted;
    rest = inside + 1 + mountLength;
  } else if (view.root[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  const int written = std::snprintf(out, room, "%s%s", folder, rest);
  if (written < 0 || static_cast<size_t>(written) >= room) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

}  // namespace platform
