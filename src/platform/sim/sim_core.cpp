// Configuration, clock, path mapping, device log and faults of the simulated device.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "platform/sim/clock.h"
#include "platform/sim/device_log.h"
#include "platform/sim/device_models.h"
#include "platform/sim/faults.h"
#include "platform/sim/options.h"
#include "platform/sim/root_space.h"
#include "platform/sim/shared_state.h"

namespace sim {
namespace {

Config gConfig;
Shared* gShared = nullptr;
int gLogFd = -1;
// Built at first use, so a model can register even while other files' statics are still being
// initialised.
std::map<std::string, DeviceModel*>& Registry() {
  static std::map<std::string, DeviceModel*> registry;
  return registry;
}

int64_t RealNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

// May be called again: the shared mapping is kept, its counters and flags are reset, and the old
// log is closed. On false the new configuration is already stored in gConfig.
bool Configure(const Config& config) {
  gConfig = config;
  if (!gConfig.deviceDir.empty()) {
    struct stat st;
    if (::stat(gConfig.deviceDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "updater-sim: device folder %s: %s\n", gConfig.deviceDir.c_str(),
                   errno ? std::strerror(errno) : "not a folder");
      return false;
    }
    // Stops at one character, so "/" stays as it is while "device//" becomes "device".
    while (gConfig.deviceDir.size() > 1 && gConfig.deviceDir.back() == '/')
      gConfig.deviceDir.pop_back();
  }
  // RealMicros divides by the speed, so it must not stay zero.
  if (gConfig.speed <= 0) gConfig.speed = 1.0;
  if (gShared == nullptr) {
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      std::perror("updater-sim: mmap");
      return false;
    }
    // Has to happen before the program forks: children inherit this mapping, whereas one made
    // after the fork would be private to its process.
    gShared = new (memory) Shared();
  }
  gShared->clockOriginMicros = RealNow();
  gShared->keypadBusyUntil = 0;
  gShared->rootReadOnly = 1;  // the device boots with its root file system read-only
  gShared->messagesStarted = 0;
  gShared->keypadMode = 1;
  gShared->discRemoved = 0;
  gShared->powerCut = 0;
  gShared->messageFilesCreated = 0;
  gShared->placedFaultsStruck = 0;
  // Comes after gConfig and gShared are set: it looks the fault up in the one and stores the block
  // count through the other.
  StartRootSpace();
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

// Real time since Configure, stretched by the speed: at speed 10, 2 real seconds read as
// 20,000,000 simulated micros.
int64_t Now() {
  double elapsed = static_cast<double>(RealNow() - SharedState().clockOriginMicros);
  return static_cast<int64_t>(elapsed * gConfig.speed);
}

// The inverse scaling, for waits: at speed 10, 1,000,000 simulated micros take 100,000 real ones.
int64_t RealMicros(int64_t simulatedMicros) {
  return static_cast<int64_t>(static_cast<double>(simulatedMicros) / gConfig.speed);
}

// Short lines stay in the fixed buffer, with one byte kept for the closing NUL. The first piece
// that does not fit moves the text so far to spill_, and later pieces follow it there, so the
// order is kept.
LogText& LogText::Add(const char* text, size_t length) {
  if (!spilled_ && length_ + length < sizeof fixed_) {
    std::memcpy(fixed_ + length_, text, length);
    length_ += length;
    fixed_[length_] = '\0';
    return *this;
  }
  if (!spilled_) spill_.assign(fixed_, length_);
  spilled_ = true;
  spill_.append(text, length);
  return *this;
}

LogText& LogText::AddJson(const char* text, size_t length) {
  Add("\"", 1);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': Add("\\\"", 2); break;
      case '\\': Add("\\\\", 2); break;
      case '\n': Add("\\n", 2); break;
      case '\t': Add("\\t", 2); break;
      default:
        // Control bytes, and every byte from 0x7F up: a name of any bytes (not always
        // UTF-8) stays valid JSON; each such byte reads back as the code point of its value.
        if (c < 0x20 || c >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          Add(escaped, 6);
        } else {
          Add(text + i, 1);
        }
    }
  }
  return Add("\"", 1);
}

std::string JsonString(const std::string& text) {
  return LogText().AddJson(text.data(), text.size()).Text();
}

// `fields` must already be JSON members without braces, such as "gap_ms":1.5, since only the event
// name is escaped here. Without fields the comma is left out too, and the line ends after the
// event.
void Log(const char* event, const char* fields) {
  if (gLogFd < 0) return;
  char head[96];
  std::snprintf(head, sizeof head, "{\"t_ms\":%.3f,\"event\":", static_cast<double>(Now()) / 1000);
  LogText line;
  line.Add(head).AddJson(event);
  if (fields[0] != '\0') line.Add(",", 1).Add(fields);
  line.Add("}\n", 2);
  // One write per line: lines of several processes never mix (O_APPEND).
  ssize_t ignored = ::write(gLogFd, line.Text(), line.Length());
  (void)ignored;
}

void Log(const char* event, const std::string& fields) { Log(event, fields.c_str()); }

// The first match in configured order wins. Arguments are compared only as far as both lists go,
// so a fault given without arguments matches whatever is asked. The result points into gConfig and
// holds only until the next Configure.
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
// The answer for a model without requests of its own: ENOTTY, as the kernel gives for a descriptor
// that does not take the request.
int DeviceModel::Ioctl(int, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

void RegisterDevice(const std::string& devicePath, DeviceModel* model) {
  // A second model at the same path replaces the first. The registry holds bare pointers and
  // deletes nothing, so a model must outlive its use here.
  Registry()[devicePath] = model;
}

// Matches the exact text of the path, without resolving links or "..".
DeviceModel* DeviceAt(const std::string& devicePath) {
  auto it = Registry().find(devicePath);
  return it == Registry().end() ? nullptr : it->second;
}

}  // namespace sim
