// Device paths to the PC's paths under the device folder.
//
// Mapped in fixed buffers, with no allocation: the hand-over maps the main application's path
// after a service thread may have been parked by a fault inside the allocator, holding a lock
// that no later allocation would get.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "layout/device_layout.h"
#include "platform/sim/sim.h"

namespace sim {
namespace {

constexpr int kMaxLinksFollowed = 40;  // as the kernel's own limit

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

// A PC path being built: the device folder, then "/name" for each name resolved.
class HostPath {
 public:
  HostPath(char* text, size_t room) : text_(text), room_(room) {}

  bool StartAtRoot() {
    root_ = CurrentConfig().deviceDir.size();
    length_ = root_;
    return CopyInto(text_, room_, CurrentConfig().deviceDir.c_str());
  }
  bool Add(const char* name, size_t length) {
    if (length_ + 1 + length >= room_) return false;
    text_[length_++] = '/';
    std::memcpy(text_ + length_, name, length);
    length_ += length;
    text_[length_] = '\0';
    return true;
  }
  void DropLast() {
    while (length_ > root_ && text_[length_ - 1] != '/') --length_;
    if (length_ > root_) --length_;
    text_[length_] = '\0';
  }
  void BackTo(size_t length) {
    length_ = length;
    text_[length_] = '\0';
  }
  bool Unresolvable() { return StartAtRoot() && Add("\x01unresolvable", 13); }
  size_t Length() const { return length_; }
  size_t Root() const { return root_; }
  const char* Text() const { return text_; }

 private:
  char* text_;
  size_t room_;
  size_t root_ = 0;
  size_t length_ = 0;
};

// Resolved the way a chroot into the device folder resolves: ".." stops at the device's
// root and a link's absolute target starts again from it, so no name on the disc (a
// language of "../..", a link to "/etc") reaches the PC's own files. False when a path
// outgrows the buffers.
bool ConfinedPath(const char* devicePath, bool followLast, HostPath* out) {
  char todo[2][PATH_MAX];  // what is left to resolve; a link's target swaps to the other one
  int current = 0;
  if (!out->StartAtRoot() || !CopyInto(todo[current], PATH_MAX, devicePath)) return false;
  const char* rest = todo[current];
  const char* name = nullptr;
  size_t length = 0;
  int links = 0;
  while (NextName(&rest, &name, &length)) {
    if (length == 1 && name[0] == '.') continue;
    if (length == 2 && name[0] == '.' && name[1] == '.') {
      out->DropLast();
      continue;
    }
    const size_t before = out->Length();
    if (!out->Add(name, length)) return false;
    if (!followLast && NoNameLeft(rest)) break;
    struct stat st;
    if (::lstat(out->Text(), &st) != 0) {
      // Missing: the system call fails here whatever follows.
      while (NextName(&rest, &name, &length))
        if (!out->Add(name, length)) return false;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    char target[PATH_MAX];
    ssize_t n = ::readlink(out->Text(), target, sizeof target - 1);
    if (n < 0 || ++links > kMaxLinksFollowed) return out->Unresolvable();
    target[n] = '\0';
    out->BackTo(target[0] == '/' ? out->Root() : before);
    char* next = todo[1 - current];
    int written = std::snprintf(next, PATH_MAX, "%s/%s", target, rest);
    if (written < 0 || written >= PATH_MAX) return false;
    current = 1 - current;
    rest = next;
  }
  if (out->Length() == out->Root() && !out->Add("", 0)) return false;
  return true;
}

bool StartsWith(const char* path, const char* prefix) {
  size_t n = std::strlen(prefix);
  return std::strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// The device path of `path` into `out`; a relative path outside the device stays as it is.
bool DevicePathInto(const char* path, char* out, size_t room) {
  if (path[0] == '/') return CopyInto(out, room, path);
  // A relative path lies wherever the working directory is.
  char cwd[PATH_MAX];
  const std::string& root = CurrentConfig().deviceDir;
  if (::getcwd(cwd, sizeof cwd) == nullptr || root.empty() ||
      std::strncmp(cwd, root.c_str(), root.size()) != 0)
    return CopyInto(out, room, path);
  int written = std::snprintf(out, room, "%s/%s", cwd + root.size(), path);
  return written >= 0 && static_cast<size_t>(written) < room;
}

}  // namespace

bool MapPathInto(const char* path, bool followLast, char* out, size_t room) {
  if (path == nullptr) return CopyInto(out, room, "");
  if (CurrentConfig().deviceDir.empty()) return CopyInto(out, room, path);
  HostPath host(out, room);
  char inside[PATH_MAX];
  if (!DevicePathInto(path, inside, sizeof inside)) return host.Unresolvable();
  if (inside[0] != '/') return CopyInto(out, room, path);  // a working folder outside the device
  return ConfinedPath(inside, followLast, &host) || host.Unresolvable();
}

std::string MapPath(const char* path, bool followLast) {
  char mapped[PATH_MAX];
  if (MapPathInto(path, followLast, mapped, sizeof mapped)) return mapped;
  // Too long for any system call: used as it is only where nothing is mapped.
  const std::string& root = CurrentConfig().deviceDir;
  return root.empty() ? std::string(path) : root + "/\x01unresolvable";
}

std::string ResolvedDevicePath(const char* path) {
  std::string real = MapPath(path);
  const std::string& root = CurrentConfig().deviceDir;
  if (root.empty() || real.compare(0, root.size(), root) != 0) return real;
  std::string inside = real.substr(root.size());
  while (inside.size() > 1 && inside.back() == '/') inside.pop_back();
  return inside.empty() ? "/" : inside;
}

std::string DevicePath(const char* path) {
  if (path == nullptr) return std::string();
  char inside[PATH_MAX];
  return DevicePathInto(path, inside, sizeof inside) ? inside : path;
}

bool OnRootTree(const char* path) {
  if (path == nullptr) return false;
  if (path[0] != '/') {
    std::string inside = DevicePath(path);
    return inside[0] == '/' && OnRootTree(inside.c_str());
  }
  return !StartsWith(path, layout::kDisc) && !StartsWith(path, "/dev") &&
         !StartsWith(path, "/proc");
}

}  // namespace sim
