// Configuration, clock, path mapping, device log and faults of the simulated device.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>

#include "platform/sim/sim.h"

namespace sim {
namespace {

Config gConfig;
Shared* gShared = nullptr;
int gLogFd = -1;
std::map<std::string, DeviceModel*>& Registry() {
  static std::map<std::string, DeviceModel*> registry;
  return registry;
}

int64_t RealNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool StartsWith(const char* path, const char* prefix) {
  size_t n = std::strlen(prefix);
  return std::strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

}  // namespace

bool Configure(const Config& config) {
  gConfig = config;
  if (!gConfig.deviceDir.empty()) {
    struct stat st;
    if (::stat(gConfig.deviceDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "updater-sim: device folder %s: %s\n", gConfig.deviceDir.c_str(),
                   errno ? std::strerror(errno) : "not a folder");
      return false;
    }
    while (gConfig.deviceDir.size() > 1 && gConfig.deviceDir.back() == '/')
      gConfig.deviceDir.pop_back();
  }
  if (gConfig.speed <= 0) gConfig.speed = 1.0;
  if (gShared == nullptr) {
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      std::perror("updater-sim: mmap");
      return false;
    }
    gShared = new (memory) Shared();
  }
  gShared->clockOriginMicros = RealNow();
  gShared->keypadBusyUntil = 0;
  gShared->rootReadOnly = 1;  // the device boots with its root file system read-only
  gShared->messagesStarted = 0;
  gShared->keypadMode = 1;
  gShared->discRemoved = 0;
  gShared->powerCut = 0;
  if (gLogFd >= 0) ::close(gLogFd);
  gLogFd = -1;
  if (!gConfig.logPath.empty()) {
    gLogFd = ::open(gConfig.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
                    0644);
    if (gLogFd < 0) {
      std::fprintf(stderr, "updater-sim: device log %s: %s\n", gConfig.logPath.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  InstallDeviceModels();
  return true;
}

const Config& CurrentConfig() { return gConfig; }

Shared& SharedState() {
  if (gShared == nullptr) Configure(gConfig);  // unit tests that never configured
  return *gShared;
}

int64_t Now() {
  double elapsed = static_cast<double>(RealNow() - SharedState().clockOriginMicros);
  return static_cast<int64_t>(elapsed * gConfig.speed);
}

int64_t RealMicros(int64_t simulatedMicros) {
  return static_cast<int64_t>(static_cast<double>(simulatedMicros) / gConfig.speed);
}

namespace {

constexpr int kMaxLinksFollowed = 40;  // as the kernel's own limit

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string path = gConfig.deviceDir;
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

// Resolved the way a chroot into the device folder resolves: ".." stops at the device's
// root and a link's absolute target starts again from it, so no name on the disc (a
// language of "../..", a link to "/etc") reaches the PC's own files.
std::string ConfinedPath(const std::string& devicePath, bool followLast) {
  std::vector<std::string> done;  // real folders, no link among them
  std::deque<std::string> todo = Components(devicePath);
  int links = 0;
  while (!todo.empty()) {
    std::string part = todo.front();
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(part);
    if (todo.empty() && !followLast) break;
    std::string real = Joined(done);
    struct stat st;
    if (::lstat(real.c_str(), &st) != 0) {
      // Missing: the system call fails here whatever follows.
      for (const std::string& rest : todo) real += "/" + rest;
      return real;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    char target[4096];
    ssize_t n = ::readlink(real.c_str(), target, sizeof target - 1);
    if (n < 0 || ++links > kMaxLinksFollowed) return gConfig.deviceDir + "/\x01unresolvable";
    target[n] = '\0';
    done.pop_back();
    if (target[0] == '/') done.clear();
    std::deque<std::string> inner = Components(target);
    todo.insert(todo.begin(), inner.begin(), inner.end());
  }
  return done.empty() ? gConfig.deviceDir + "/" : Joined(done);
}

}  // namespace

std::string MapPath(const char* path, bool followLast) {
  if (path == nullptr) return std::string();
  if (gConfig.deviceDir.empty()) return path;
  std::string inside = DevicePath(path);
  if (inside.empty() || inside[0] != '/') return path;  // a working folder outside the device
  return ConfinedPath(inside, followLast);
}

std::string ResolvedDevicePath(const char* path) {
  std::string real = MapPath(path);
  const std::string& root = gConfig.deviceDir;
  if (root.empty() || real.compare(0, root.size(), root) != 0) return real;
  std::string inside = real.substr(root.size());
  while (inside.size() > 1 && inside.back() == '/') inside.pop_back();
  return inside.empty() ? "/" : inside;
}

std::string DevicePath(const char* path) {
  if (path == nullptr) return std::string();
  if (path[0] == '/') return path;
  // A relative path lies wherever the working directory is.
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string dir(cwd);
  const std::string& root = gConfig.deviceDir;
  if (root.empty() || dir.compare(0, root.size(), root) != 0) return path;
  std::string inside = dir.substr(root.size());
  return inside + "/" + path;
}

bool OnRootTree(const char* path) {
  if (path == nullptr) return false;
  if (path[0] != '/') {
    std::string inside = DevicePath(path);
    return inside[0] == '/' && OnRootTree(inside.c_str());
  }
  return !StartsWith(path, "/cdrom") && !StartsWith(path, "/dev") && !StartsWith(path, "/proc");
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        // Control bytes, and every byte from 0x7F up: a name of any bytes (not always
        // UTF-8) stays valid JSON; each such byte reads back as the code point of its value.
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void Log(const char* event, const std::string& fields) {
  if (gLogFd < 0) return;
  char head[96];
  std::snprintf(head, sizeof head, "{\"t_ms\":%.3f,\"event\":", static_cast<double>(Now()) / 1000);
  std::string line = head + JsonString(event);
  if (!fields.empty()) line += "," + fields;
  line += "}\n";
  // One write per line: lines of several processes never mix (O_APPEND).
  ssize_t ignored = ::write(gLogFd, line.data(), line.size());
  (void)ignored;
}

const Fault* FindFault(const std::string& name, const std::vector<std::string>& args) {
  for (const Fault& fault : gConfig.faults) {
    if (fault.name != name) continue;
    bool match = true;
    for (size_t i = 0; i < args.size() && i < fault.args.size(); ++i)
      if (fault.args[i] != args[i]) match = false;
    if (match) return &fault;
  }
  return nullptr;
}

ssize_t DeviceModel::Read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t DeviceModel::Write(int fd, const void* buf, size_t count) {
  return ::write(fd, buf, count);
}
int DeviceModel::Ioctl(int, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

void RegisterDevice(const std::string& devicePath, DeviceModel* model) {
  Registry()[devicePath] = model;
}

DeviceModel* DeviceAt(const std::string& devicePath) {
  auto it = Registry().find(devicePath);
  return it == Registry().end() ? nullptr : it->second;
}

}  // namespace sim
