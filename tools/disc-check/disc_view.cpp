// The platform seam for disc-check: the program's own parsers read the disc folder as their
// /cdrom and the device folder (--device) as their root file system. Nothing is written:
// disc-check only reads, so every call that would change something fails as on a read-only
// file system.
#include "disc_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/disc_listing.h"
#include "platform/image_file.h"
#include "platform/resolved_path.h"
#include "platform/sys.h"

namespace {

std::string gDisc;
std::string gDevice;  // "" when there is none: every device file is missing
// The disc's folders open, listed as the device lists them.
std::map<DIR*, platform::DiscListing> gDiscFolders;

// The host path of a device path; false (errno ENOENT) for a device file with no device.
bool Map(const char* path, std::string* host) {
  if (path == nullptr || path[0] != '/') {
    *host = path != nullptr ? path : "";
    return true;
  }
  if (layout::IsDiscPath(path)) {
    *host = gDisc + (path + std::strlen(layout::kDisc));
    return true;
  }
  if (gDevice.empty()) {
    errno = ENOENT;
    return false;
  }
  *host = gDevice + path;
  return true;
}

int ReadOnly() {
  errno = EROFS;
  return -1;
}

// A FIFO or a device file on the disc would block or feed the parsers for ever; the walk
// over the disc reports it, and the parsers see it as a file that cannot be opened.
bool Openable(const std::string& host) {
  struct stat st;
  if (::stat(host.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
  errno = ENXIO;
  return false;
}

// The device path of a host path once its links are resolved: under /cdrom for the disc, from
// the root for the device folder, and the host path itself for anything outside both (which
// the program then refuses as not on the disc).
bool Resolved(const std::string& host, std::string* real) {
  char buf[PATH_MAX];
  if (::realpath(host.c_str(), buf) == nullptr) return false;
  *real = buf;
  return true;
}

bool Under(const std::string& path, const std::string& folder, std::string* rest) {
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() != folder.size() && path[folder.size()] != '/') return false;
  *rest = path.substr(folder.size());
  return true;
}

bool DevicePathOf(const std::string& host, std::string* inside) {
  std::string real, disc, device, rest;
  if (!Resolved(host, &real)) return false;
  if (Resolved(gDisc, &disc) && Under(real, disc, &rest)) {
    *inside = std::string(layout::kDisc) + rest;
  } else if (!gDevice.empty() && Resolved(gDevice, &device) && Under(real, device, &rest)) {
    *inside = rest.empty() ? "/" : rest;
  } else {
    *inside = real;
  }
  return true;
}

}  // namespace

void SetDiscView(const std::string& disc, const std::string& device) {
  gDisc = disc;
  gDevice = device;
}

std::string HostPath(const char* devicePath) {
  std::string host;
  return Map(devicePath, &host) ? host : std::string();
}

namespace sys {

int Open(const char* path, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0) return ReadOnly();
  std::string host;
  return Map(path, &host) && Openable(host) ? ::open(host.c_str(), flags, mode) : -1;
}
int Close(int fd) {
  return ::close(fd);
}
ssize_t Read(int fd, void* buf, size_t count) {
  return ::read(fd, buf, count);
}
ssize_t Write(int, const void*, size_t) {
  return ReadOnly();
}
off_t Lseek(int fd, off_t offset, int whence) {
  return ::lseek(fd, offset, whence);
}
int Ioctl(int, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}
int Ioctl(int, unsigned long, long) {
  errno = ENOTTY;
  return -1;
}
FILE* Fopen(const char* path, const char* mode) {
  if (std::strpbrk(mode, "wa+") != nullptr) {
    errno = EROFS;
    return nullptr;
  }
  std::string host;
  return Map(path, &host) && Openable(host) ? std::fopen(host.c_str(), mode) : nullptr;
}

int Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int Fsync(int) { return ReadOnly(); }

int64_t DeviceBytes(int fd) { return ImageFileBytes(fd); }  // the --device folder's partitions

bool RealPath(const char* path, char* resolved, size_t size) {
  std::string host;
  if (!Map(path, &host)) return false;
  std::string inside;
  if (!DevicePathOf(host, &inside)) return false;
  return CopyResolvedPath(inside, resolved, size);
}

int Stat(const char* path, struct stat* st) {
  std::string host;
  return Map(path, &host) ? ::stat(host.c_str(), st) : -1;
}
int Lstat(const char* path, struct stat* st) {
  std::string host;
  return Map(path, &host) ? ::lstat(host.c_str(), st) : -1;
}
DIR* OpenDir(const char* path) {
  std::string host;
  DIR* dir = Map(path, &host) ? ::opendir(host.c_str()) : nullptr;
  if (dir != nullptr && layout::IsDiscPath(path))
    gDiscFolders.insert_or_assign(dir, platform::DiscListing(dir));
  return dir;
}
struct dirent* ReadDir(DIR* dir) {
  auto found = gDiscFolders.find(dir);
  return found != gDiscFolders.end() ? found->second.Next() : ::readdir(dir);
}
int CloseDir(DIR* dir) {
  gDiscFolders.erase(dir);
  return ::closedir(dir);
}
int ChDir(const char* path) {
  std::string host;
  return Map(path, &host) ? ::chdir(host.c_str()) : -1;
}
int Remove(const char*) {
  return ReadOnly();
}
int Rename(const char*, const char*) {
  return ReadOnly();
}
// The device folder's own room stands for the device's: the fit verdict is the program's.
int StatVfs(const char* path, struct statvfs* st) {
  std::string host;
  return Map(path, &host) ? ::statvfs(host.c_str(), st) : -1;
}
ssize_t ReadLink(const char* path, char* buf, size_t size) {
  std::string host;
  return Map(path, &host) ? ::readlink(host.c_str(), buf, size) : -1;
}
int Symlink(const char*, const char*) {
  return ReadOnly();
}
int Mount(const char*, const char*, const char*, unsigned long, const void*) {
  return ReadOnly();
}
void Sync() {}

int TcGetAttr(int, struct termios*) {
  return ReadOnly();
}
int TcSetAttr(int, int, const struct termios*) {
  return ReadOnly();
}
int TcFlush(int, int) {
  return ReadOnly();
}

int Sleep(unsigned microseconds) {
  return ::usleep(microseconds);
}
int64_t NowMicros() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

pid_t GetPid() {
  return ::getpid();
}
// disc-check runs none of the program's threads.
pid_t GetThreadId() {
  return ::getpid();
}
int64_t ThreadWaitedForProcessor(pid_t) {
  return -1;
}
bool ThreadRunnable(pid_t) {
  return false;
}
pid_t GetPpid() {
  return ::getppid();
}
pid_t Fork() {
  errno = ENOSYS;
  return -1;
}
pid_t WaitPid(pid_t, int*, int) {
  errno = ECHILD;
  return -1;
}
int Execvp(const char*, char* const[]) {
  errno = ENOSYS;
  return -1;
}
void Exit(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}
int Nice(int) {
  return 0;
}
int Rand() {
  return std::rand();
}
void Trace(const char*, const char*) {}

}  // namespace sys
