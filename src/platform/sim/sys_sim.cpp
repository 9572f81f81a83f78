// The simulator side of the seam: the program's calls answered by the simulated device.
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/folder_view.h"
#include "platform/processor_wait.h"
#include "platform/sim/clock.h"
#include "platform/sim/descriptors.h"
#include "platform/sim/device_log.h"
#include "platform/sim/device_models.h"
#include "platform/sim/disc.h"
#include "platform/sim/faults.h"
#include "platform/sim/file_faults.h"
#include "platform/sim/flash.h"
#include "platform/sim/milestones.h"
#include "platform/sim/paths.h"
#include "platform/sim/root_space.h"
#include "platform/sim/shared_state.h"
#include "platform/sim/sound.h"
#include "platform/sim/threads.h"
#include "platform/sys.h"

namespace sim {
namespace {

Descriptor gDescriptors[kMaxDescriptors];

bool Writes(int flags) { return platform::OpenWrites(flags); }

// The PC's path of a device path, its links resolved as the device's kernel resolves them;
// where that lookup fails, the call fails with the kernel's errno (a loop: ELOOP).
class HostPath {
 public:
  explicit HostPath(const char* path, bool followLast = true)
      : found_(MapPathInto(path, followLast, text_, sizeof text_)) {}
  bool Found() const { return found_; }
  const char* Text() const { return text_; }

 private:
  char text_[PATH_MAX];
  bool found_;
};

bool RootIsReadOnly() { return SharedState().rootReadOnly.load() != 0; }

// The entry at `path` itself (a link not followed): its size and kind, for the room it frees.
bool EntryAt(const char* path, struct stat* st) {
  return OnRootTree(path) && ::lstat(MapPath(path, false).c_str(), st) == 0 &&
         (S_ISREG(st->st_mode) || S_ISLNK(st->st_mode));
}

// Writing to the root file system while it is mounted read-only fails as on the device.
bool RefusedByReadOnlyRoot(const char* path) {
  return OnRootTree(path) && RootIsReadOnly() && platform::ReadOnlyRefusal() != 0;
}

}  // namespace

Descriptor* DescriptorOf(int fd) {
  return fd >= 0 && fd < kMaxDescriptors ? &gDescriptors[fd] : nullptr;
}

DeviceModel* DeviceOf(int fd) {
  const Descriptor* descriptor = DescriptorOf(fd);
  return descriptor != nullptr ? descriptor->model.load() : nullptr;
}

}  // namespace sim

namespace sys {

using sim::DeviceOf;

int Open(const char* path, int flags, mode_t mode) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  if (sim::DeviceModel* model = sim::DeviceAt(path)) {
    int fd = model->Open(flags);
    if (sim::Descriptor* descriptor = sim::DescriptorOf(fd)) descriptor->model = model;
    return fd;
  }
  if (sim::FileFault("open", path, EACCES) || sim::DiscPathGone(path)) return -1;
  if (sim::Writes(flags) && sim::RefusedByReadOnlyRoot(path)) return -1;
  const sim::HostPath host(path);
  if (!host.Found()) return -1;
  struct stat before;
  off_t sizeBefore = -1;
  if ((flags & O_TRUNC) != 0 && sim::RootSpaceModelled() && ::stat(host.Text(), &before) == 0)
    sizeBefore = before.st_size;
  int fd = ::open(host.Text(), flags, mode);
  if (fd >= 0) {
    if (sim::Writes(flags)) sim::RootFileOpened(fd, path, sizeBefore);
    sim::RememberFile(fd, sim::DevicePath(path));
    sim::RememberDiscFile(fd, path);
    if ((flags & O_CREAT) != 0) sim::FileCreated(path);
  }
  return fd;
}

int Close(int fd) {
  if (sim::DeviceModel* model = DeviceOf(fd)) {
    sim::DescriptorOf(fd)->model = nullptr;
    model->Closed(fd);
  }
  sim::ForgetFile(fd);
  sim::ForgetDiscFile(fd);
  sim::RootFileClosed(fd);
  return ::close(fd);
}

ssize_t Read(int fd, void* buf, size_t count) {
  if (sim::DeviceModel* model = DeviceOf(fd)) return model->Read(fd, buf, count);
  if (sim::ReadFault(fd) || sim::DiscFileGone(fd, count)) return -1;
  const bool changes = sim::ChangesReads(fd);
  const off_t at = changes ? ::lseek(fd, 0, SEEK_CUR) : 0;
  ssize_t got = ::read(fd, buf, count);
  if (changes) sim::ChangeRead(fd, at, buf, got);
  if (got > 0) sim::DiscFileRead(fd);
  return got;
}

ssize_t Write(int fd, const void* buf, size_t count) {
  if (sim::DeviceModel* model = DeviceOf(fd)) return model->Write(fd, buf, count);
  if (sim::WriteFault(fd, count) || sim::RootWriteRefused(fd, count)) return -1;
  return ::write(fd, buf, count);
}

off_t Lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

int Ioctl(int fd, unsigned long request, void* arg) {
  if (sim::DeviceModel* model = DeviceOf(fd)) return model->Ioctl(fd, request, arg);
  return ::ioctl(fd, request, arg);
}

int Ioctl(int fd, unsigned long request, long arg) {
  return Ioctl(fd, request, reinterpret_cast<void*>(arg));
}

FILE* Fopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EFAULT;
    return nullptr;
  }
  if (sim::FileFault("open", path, EACCES) || sim::FlashOpenRefused(path) ||
      sim::DiscPathGone(path))
    return nullptr;
  bool writes = platform::ModeWrites(mode);
  if (writes && sim::RefusedByReadOnlyRoot(path)) return nullptr;
  const sim::HostPath host(path);
  if (!host.Found()) return nullptr;
  std::string changed;
  if (!writes && sim::ChangedContents(path, &changed)) {
    // Served from memory, so that stdio reads meet the change too (kept for the run).
    char* copy = static_cast<char*>(std::malloc(changed.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, changed.data(), changed.size());
    return changed.empty() ? std::fopen(host.Text(), mode)
                           : fmemopen(copy, changed.size(), mode);
  }
  FILE* file = std::fopen(host.Text(), mode);
  if (file != nullptr && std::strpbrk(mode, "wa") != nullptr) sim::FileCreated(path);  // O_CREAT
  return writes ? file : sim::DiscStream(file, path);
}

int Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

// The simulated files are the PC's own: nothing waits to reach a medium (see Sync).
int Fsync(int fd) { return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0; }

int64_t DeviceBytes(int fd) { return platform::ImageFileBytes(fd); }

bool RealPath(const char* path, char* resolved, size_t size) {
  if (sim::DiscPathGone(path)) return false;
  const sim::HostPath host(path);
  struct stat st;
  if (!host.Found() || ::stat(host.Text(), &st) != 0) return false;
  std::string inside = sim::ResolvedDevicePath(path);
  return platform::CopyResolvedPath(inside, resolved, size);
}

int Stat(const char* path, struct stat* st) {
  if (sim::DiscPathGone(path)) return -1;
  const sim::HostPath host(path);
  return host.Found() ? ::stat(host.Text(), st) : -1;
}

int Lstat(const char* path, struct stat* st) {
  if (sim::FileFault("lstat", path, EIO) || sim::DiscPathGone(path)) return -1;
  const sim::HostPath host(path, false);
  return host.Found() ? ::lstat(host.Text(), st) : -1;
}

DIR* OpenDir(const char* path) {
  if (sim::FileFault("opendir", path, EIO) || sim::DiscPathGone(path)) return nullptr;
  const sim::HostPath host(path);
  DIR* dir = host.Found() ? ::opendir(host.Text()) : nullptr;
  sim::RememberDiscFolder(dir, path);
  return dir;
}

struct dirent* ReadDir(DIR* dir) {
  if (sim::DiscFolderGone(dir)) return nullptr;
  struct dirent* entry = nullptr;
  if (sim::NextDiscEntry(dir, &entry)) return entry;
  return ::readdir(dir);
}

int CloseDir(DIR* dir) {
  sim::ForgetDiscFolder(dir);
  return ::closedir(dir);
}

int ChDir(const char* path) {
  if (sim::DiscPathGone(path)) return -1;
  const sim::HostPath host(path);
  return host.Found() ? ::chdir(host.Text()) : -1;
}

int Remove(const char* path) {
  if (sim::FileFault("remove", path, EBUSY) || sim::DiscPathGone(path)) return -1;
  if (sim::RefusedByReadOnlyRoot(path)) return -1;
  const sim::HostPath host(path, false);
  if (!host.Found()) return -1;
  struct stat st;
  bool counted = sim::RootSpaceModelled() && sim::EntryAt(path, &st);
  if (std::remove(host.Text()) != 0) return -1;
  if (counted) sim::RootEntryFreed(st.st_size, S_ISLNK(st.st_mode));
  return 0;
}

int Rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EFAULT;
    return -1;
  }
  if (sim::FileFault("rename", to, EIO)) return -1;
  if (sim::RefusedByReadOnlyRoot(from) || sim::RefusedByReadOnlyRoot(to)) return -1;
  const sim::HostPath source(from, false), destination(to, false);
  if (!source.Found() || !destination.Found()) return -1;
  struct stat replaced, moved;
  bool counted = sim::RootSpaceModelled() && sim::EntryAt(to, &replaced) &&
                 !(::lstat(source.Text(), &moved) == 0 && moved.st_ino == replaced.st_ino &&
                   moved.st_dev == replaced.st_dev);
  if (::rename(source.Text(), destination.Text()) != 0) return -1;
  if (counted) sim::RootEntryFreed(replaced.st_size, S_ISLNK(replaced.st_mode));
  return 0;
}

int StatVfs(const char* path, struct statvfs* st) {
  if (sim::DiscPathGone(path)) return -1;
  if (sim::RootSpaceModelled() && sim::OnRootTree(path)) {
    sim::RootStatVfs(st);
    return 0;
  }
  const sim::HostPath host(path);
  return host.Found() ? ::statvfs(host.Text(), st) : -1;
}

ssize_t ReadLink(const char* path, char* buf, size_t size) {
  if (sim::FileFault("readlink", path, EIO) || sim::DiscPathGone(path)) return -1;
  const sim::HostPath host(path, false);
  return host.Found() ? ::readlink(host.Text(), buf, size) : -1;
}

int Symlink(const char* target, const char* linkPath) {
  if (sim::FileFault("symlink", linkPath, EIO)) return -1;
  if (sim::RefusedByReadOnlyRoot(linkPath)) return -1;
  if (target != nullptr && sim::OnRootTree(linkPath) && sim::RootLinkRefused(std::strlen(target)))
    return -1;
  // The target is the link's text, kept as the program wrote it.
  const sim::HostPath host(linkPath, false);
  if (!host.Found() || ::symlink(target, host.Text()) != 0) return -1;
  sim::FileCreated(linkPath);
  return 0;
}

int Mount(const char* source, const char* target, const char* type, unsigned long flags,
          const void* /*data*/) {
  bool remount = (flags & MS_REMOUNT) != 0;
  bool readOnly = (flags & MS_RDONLY) != 0;
  std::string fields = "\"source\":" + sim::JsonString(source ? source : "") +
                       ",\"target\":" + sim::JsonString(target ? target : "") +
                       ",\"type\":" + sim::JsonString(type ? type : "") +
                       ",\"read_only\":" + (readOnly ? "true" : "false");
  if (target == nullptr || std::strcmp(target, "/") != 0 || !remount) {
    sim::Log("mount", fields + ",\"result\":\"unsupported\"");
    errno = EINVAL;
    return -1;
  }
  if (sim::FindFault("remount", {readOnly ? "ro" : "rw"})) {
    sim::Log("mount", fields + ",\"result\":\"fault\"");
    errno = EBUSY;
    return -1;
  }
  sim::SharedState().rootReadOnly = readOnly ? 1 : 0;
  sim::Log("mount", fields + ",\"result\":\"ok\"");
  if (!readOnly) {
    sim::RootRemountedReadWrite();
    sim::RemountedReadWrite();
  }
  return 0;
}

// The simulated device's files are the PC's own, seen by every reader the moment they are
// written; flushing the whole PC's disks here only stalled the run (seconds, on a busy disk)
// and made no simulated write any safer.
void Sync() {
  sim::Log("sync");
  sim::FlashReachesFlash();
}

int TcGetAttr(int fd, struct termios* t) { return ::tcgetattr(fd, t); }
int TcSetAttr(int fd, int action, const struct termios* t) { return ::tcsetattr(fd, action, t); }
int TcFlush(int fd, int queue) { return ::tcflush(fd, queue); }

int Sleep(unsigned microseconds) {
  int64_t real = sim::RealMicros(microseconds);
  if (real <= 0) return 0;
  struct timespec ts = {static_cast<time_t>(real / 1000000), static_cast<long>(real % 1000000) * 1000};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return 0;
}

int64_t NowMicros() { return sim::Now(); }

pid_t GetPid() { return ::getpid(); }
pid_t GetThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }
int64_t ThreadWaitedForProcessor(pid_t thread) { return platform::ThreadWaitedMicros(thread); }
bool ThreadRunnable(pid_t thread) { return platform::ThreadRunnable(thread); }
pid_t GetPpid() { return ::getppid(); }

pid_t Fork() {
  if (sim::FindFault("fork")) {
    errno = EAGAIN;
    return -1;
  }
  console::FlushStreams();
  return ::fork();
}

pid_t WaitPid(pid_t pid, int* status, int options) { return ::waitpid(pid, status, options); }

// The hand-over's last steps allocate nothing (see LogText): a thread parked inside the
// allocator must not hold up the exec or the exit.
int Execvp(const char* file, char* const argv[]) {
  sim::DieIfPowerCut();
  sim::LogText fields;
  fields.Add("\"path\":").AddJson(file ? file : "").Add(",\"argv\":[");
  for (int i = 0; argv != nullptr && argv[i] != nullptr; ++i) {
    if (i > 0) fields.Add(",");
    fields.AddJson(argv[i]);
  }
  sim::Log("exec", fields.Add("]").Text());
  console::FlushStreams();
  const sim::HostPath host(file);
  if (!host.Found()) return -1;
  sim::HoldSoundDevice();  // the WAV file is left whole when the image is replaced
  int result = ::execvp(host.Text(), argv);
  sim::ReleaseSoundDevice();
  return result;
}

void Exit(int status) {
  sim::DieIfPowerCut();
  char fields[32];
  std::snprintf(fields, sizeof fields, "\"status\":%d", status);
  sim::Log("exit", fields);
  console::FlushStreams();
  sim::HoldSoundDevice();
  ::_exit(status);
}

// The device runs the program as root and grants the output thread its raised priority. On
// the PC it is logged only: as root, two simulated devices at many times real speed, each with
// an output thread outranking all else, starved their own main threads for seconds; as a
// user it failed.
int Nice(int increment) {
  char fields[32];
  std::snprintf(fields, sizeof fields, "\"increment\":%d", increment);
  sim::Log("nice", fields);
  return std::clamp(increment, -20, 19);
}
int Rand() { return std::rand(); }

void Trace(const char* event, const char* fields) {
  if (event != nullptr && std::strcmp(event, "message") == 0 && fields != nullptr) {
    // Key scripts wait for message starts ("after ID"): keep the recent ids.
    sim::Shared& shared = sim::SharedState();
    uint32_t n = shared.messagesStarted.load();
    char* slot = shared.messageIds[n % 64];
    slot[0] = '\0';
    if (const char* id = std::strstr(fields, "\"id\":\"")) {
      id += 6;
      size_t length = std::min(std::strcspn(id, "\""), sizeof shared.messageIds[0] - 1);
      std::memcpy(slot, id, length);
      slot[length] = '\0';
    }
    shared.messagesStarted.store(n + 1);
  }
  if (event != nullptr && std::strcmp(event, "thread") == 0 && fields != nullptr) {
    if (const char* name = std::strstr(fields, "\"name\":\"")) {
      name += 8;
      sim::ThreadStarted(std::string(name, std::strcspn(name, "\"")));
    }
  }
  sim::Log(event, fields ? fields : "");
}

}  // namespace sys
