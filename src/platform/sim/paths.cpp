// Device paths to the PC's paths under the device folder.
//
// Mapped in fixed buffers, with no allocation: the hand-over maps the main application's path
// after a service thread may have been parked by a fault inside the allocator, holding a lock
// that no later allocation would get.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "layout/device_layout.h"
#include "platform/folder_view.h"
#include "platform/sim/options.h"
#include "platform/sim/paths.h"

namespace sim {
namespace {

bool CopyInto(char* out, size_t room, const char* text) {
  const size_t length = std::strlen(text);
  if (length >= room) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

// What a path that cannot be looked up maps to: a name no device folder holds, so that a
// caller that does not ask why meets ENOENT.
void Unresolvable(char* out, size_t room) {
  const std::string& root = CurrentConfig().deviceDir;
  if (std::snprintf(out, room, "%s/\x01unresolvable", root.c_str()) >= static_cast<int>(room) &&
      room > 0)
    out[0] = '\0';
}

platform::FolderView DeviceView() {
  platform::FolderView view;
  view.root = CurrentConfig().deviceDir.c_str();
  return view;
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
  char inside[PATH_MAX];
  if (!DevicePathInto(path, inside, sizeof inside)) {
    Unresolvable(out, room);
    errno = ENAMETOOLONG;
    return false;
  }
  if (inside[0] != '/') return CopyInto(out, room, path);  // a working folder outside the device
  platform::Lookup lookup;
  platform::Resolve(DeviceView(), inside, followLast, &lookup);
  const int error = lookup.error;
  if (error == 0 && platform::HostPathOf(DeviceView(), lookup.inside, out, room)) return true;
  Unresolvable(out, room);
  errno = error != 0 ? error : ENAMETOOLONG;
  return false;
}

std::string MapPath(const char* path, bool followLast) {
  char mapped[PATH_MAX];
  if (MapPathInto(path, followLast, mapped, sizeof mapped) || mapped[0] != '\0') return mapped;
  // Too long for any system call: used as it is only where nothing is mapped.
  const std::string& root = CurrentConfig().deviceDir;
  return root.empty() ? std::string(path) : root + "/\x01unresolvable";
}

std::string ResolvedDevicePath(const char* path) {
  const std::string& root = CurrentConfig().deviceDir;
  if (path == nullptr || root.empty()) return MapPath(path);
  char inside[PATH_MAX];
  if (!DevicePathInto(path, inside, sizeof inside)) return root + "/\x01unresolvable";
  if (inside[0] != '/') return path;
  platform::Lookup lookup;
  platform::Resolve(DeviceView(), inside, true, &lookup);
  return lookup.inside;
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
