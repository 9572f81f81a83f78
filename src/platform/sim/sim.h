// The simulated device behind the platform seam.
//
// The simulator (sim/) fills a Config and calls Configure() before it starts the program;
// from then on every sys:: call of the program is answered here: absolute paths are mapped
// under the device folder, device files are models, time runs on one scalable clock and
// what happens goes to the JSON-lines device log.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sim {

// One injected fault, as given on the command line: NAME[:ARG[:ARG...]].
struct Fault {
  std::string name;
  std::vector<std::string> args;
};

struct Config {
  std::string deviceDir;      // absolute; "" maps nothing (paths are used as they are)
  std::string logPath;        // device log; "" for none
  std::string wavPath;        // everything played; "" for none
  bool play = false;          // everything played, on the PC's sound output too
  double speed = 1.0;         // simulated seconds per real second
  std::string keypadPath;     // the program's side of the keypad pseudo-terminal
  std::string controllerPath; // the program's side of the controller line; "" when absent
  std::vector<Fault> faults;
};

// State shared between the simulator's process and the program's processes (which may
// fork): it lives in a shared anonymous mapping made by Configure().
struct Shared {
  int64_t clockOriginMicros;             // real monotonic time at simulated time 0
  std::atomic<int64_t> keypadBusyUntil;  // simulated micros; the status request answers 1 before
  std::atomic<int> rootReadOnly;         // mount state of "/"
  std::atomic<uint32_t> messagesStarted; // count of message starts, for key scripts
  char messageIds[64][16];               // id of start n at [n % 64]
  std::atomic<int> keypadMode;           // keyboard mode set on the keypad (K_XLATE = 1 ...)
  std::atomic<int> discRemoved;          // the disc-removed fault has struck
  std::atomic<int> powerCut;             // the power-cut fault has struck: the device is dead
  std::atomic<uint32_t> messageFilesCreated;  // files and links made in /message
  std::atomic<uint32_t> placedFaultsStruck;   // a bit per placed fault (milestones.h)
  std::atomic<int64_t> rootFreeBlocks;        // room left on the root (root_space.h)
};

// Exit status of updater-sim when the power-cut fault ended the device.
constexpr int kPowerCutStatus = 99;

// Sets the simulated device up; call once, before any sys:: call and before forking.
// Returns false (with a message on stderr) when the device folder is unusable.
bool Configure(const Config& config);
const Config& CurrentConfig();
Shared& SharedState();

// Simulated time in microseconds since Configure().
int64_t Now();
// Converts a simulated duration to real microseconds at the configured speed.
int64_t RealMicros(int64_t simulatedMicros);

// Path mapping: "/cdrom/x" -> DEVICE/cdrom/x; a relative path is taken from the working
// directory inside the device folder. Links and ".." are resolved as the device's kernel
// resolves them with the device folder for "/" (platform/folder_view.h; the last link only
// when `followLast`), so the result never leaves it. With no device folder, or a working
// directory outside it, the path is used as it is. A path whose lookup fails (a loop, a
// missing folder on the way) maps to a name that is not there.
std::string MapPath(const char* path, bool followLast = true);
// The same into `out` (`room` bytes), allocating nothing; false, with the kernel's errno
// (ELOOP, ENOENT, ENOTDIR, ENAMETOOLONG), when the lookup fails or the path does not fit.
bool MapPathInto(const char* path, bool followLast, char* out, size_t room);
// The device path with every link and ".." resolved ("/cdrom/nl-be/message" -> "/message"
// when nl-be links to "..").
std::string ResolvedDevicePath(const char* path);
// The path as the device sees it: absolute paths as they are, relative ones joined to the
// working directory inside the device folder ("upd001.m" in DEVICE/message ->
// "/message/upd001.m"). Faults name their files this way.
std::string DevicePath(const char* path);
// True for paths on the device's root file system (not /cdrom, /dev or /proc).
bool OnRootTree(const char* path);

// Device log: one JSON object a line, {"t_ms":..., "event":"...", <fields>}. `fields` is a
// list of JSON members without braces ("\"id\":\"upd005\""), or "".
void Log(const char* event, const char* fields = "");
void Log(const char* event, const std::string& fields);
std::string JsonString(const std::string& text);  // quoted and escaped

// Text kept in a fixed buffer while it fits, on the heap only beyond: the hand-over logs
// after a service thread may have been parked by a fault inside the allocator, and a line
// that allocated could wait for it for ever.
class LogText {
 public:
  LogText& Add(const char* text) { return Add(text, std::strlen(text)); }
  LogText& Add(const char* text, size_t length);
  LogText& AddJson(const char* text, size_t length);  // quoted and escaped
  LogText& AddJson(const char* text) { return AddJson(text, std::strlen(text)); }
  const char* Text() const { return spilled_ ? spill_.c_str() : fixed_; }
  size_t Length() const { return spilled_ ? spill_.size() : length_; }

 private:
  char fixed_[2048] = "";
  size_t length_ = 0;
  bool spilled_ = false;
  std::string spill_;
};

// Faults: the first fault of that name whose leading arguments equal `args` (a missing
// argument matches anything), or null.
const Fault* FindFault(const std::string& name, const std::vector<std::string>& args = {});

// A thread of the program has started under `name` ("player", "audio", "keypad",
// "controller", "heartbeat"); arms its crash fault, if any.
void ThreadStarted(const std::string& name);
// Sends a SIGSEGV to the latest thread of that name now, logged as "crash" with `fields`
// (JSON members, or "") added.
void CrashThread(const std::string& name, const std::string& fields);

// A modelled device file. Open() returns a real descriptor that stands for the device
// (a pseudo-terminal, /dev/null, a partition image...); the other calls on that descriptor
// come here.
class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  virtual int Open(int flags) = 0;
  virtual ssize_t Read(int fd, void* buf, size_t count);
  virtual ssize_t Write(int fd, const void* buf, size_t count);
  virtual int Ioctl(int fd, unsigned long request, void* arg);
  virtual void Closed(int fd) { (void)fd; }
};

// Device models by device path ("/dev/dsp"). The models are created by InstallDeviceModels.
void RegisterDevice(const std::string& devicePath, DeviceModel* model);
DeviceModel* DeviceAt(const std::string& devicePath);
DeviceModel* DeviceOf(int fd);
void InstallDeviceModels();

}  // namespace sim
