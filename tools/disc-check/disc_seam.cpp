// The platform seam for disc-check: the program's own parsers read the disc and device
// folders through disc_view.h. Nothing is written: disc-check only reads, so every call that
// would change something fails as on a read-only file system.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "disc_view.h"
#include "platform/folder_view.h"
#include "platform/sys.h"

namespace sys {

// The calls that name a path go to the view.
int Open(const char* path, int flags, mode_t mode) {
  return disc_view::Open(path, flags, mode);
}
FILE* Fopen(const char* path, const char* mode) {
  return disc_view::Fopen(path, mode);
}
bool RealPath(const char* path, char* resolved, size_t size) {
  return disc_view::RealPath(path, resolved, size);
}
int Stat(const char* path, struct stat* st) {
  return disc_view::Stat(path, st);
}
int Lstat(const char* path, struct stat* st) {
  return disc_view::Lstat(path, st);
}
DIR* OpenDir(const char* path) {
  return disc_view::OpenDir(path);
}
struct dirent* ReadDir(DIR* dir) {
  return disc_view::ReadDir(dir);
}
int CloseDir(DIR* dir) {
  return disc_view::CloseDir(dir);
}
int ChDir(const char* path) {
  return disc_view::ChDir(path);
}
int StatVfs(const char* path, struct statvfs* st) {
  return disc_view::StatVfs(path, st);
}
ssize_t ReadLink(const char* path, char* buf, size_t size) {
  return disc_view::ReadLink(path, buf, size);
}

// A descriptor is already tied to its file, so closing, reading and seeking need no path
// translation and go straight to the system.
int Close(int fd) {
  return ::close(fd);
}
ssize_t Read(int fd, void* buf, size_t count) {
  return ::read(fd, buf, count);
}
ssize_t Write(int, const void*, size_t) {
  return platform::ReadOnlyRefusal();
}
off_t Lseek(int fd, off_t offset, int whence) {
  return ::lseek(fd, offset, whence);
}
int Ioctl(int, unsigned long, void*) {
  // The error a system gives for a control call on something that is not such a device, which fits
  // plain files standing in for partitions.
  errno = ENOTTY;
  return -1;
}
int Ioctl(int, unsigned long, long) {
  errno = ENOTTY;
  return -1;
}

int Fstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}
int Fsync(int) {
  return platform::ReadOnlyRefusal();
}

int64_t DeviceBytes(int fd) {
  return platform::ImageFileBytes(fd);
}  // the --device folder's partitions

int Remove(const char*) {
  return platform::ReadOnlyRefusal();
}
int Rename(const char*, const char*) {
  return platform::ReadOnlyRefusal();
}
int Symlink(const char*, const char*) {
  return platform::ReadOnlyRefusal();
}
int Mount(const char*, const char*, const char*, unsigned long, const void*) {
  return platform::ReadOnlyRefusal();
}
// Has no result through which to refuse, and with nothing written there is nothing to flush.
void Sync() {}

int TcGetAttr(int, struct termios*) {
  return platform::ReadOnlyRefusal();
}
int TcSetAttr(int, int, const struct termios*) {
  return platform::ReadOnlyRefusal();
}
int TcFlush(int, int) {
  return platform::ReadOnlyRefusal();
}

int Sleep(unsigned microseconds) {
  // The argument is in microseconds, unlike that of the C library's sleep, which takes seconds.
  return ::usleep(microseconds);
}
int64_t NowMicros() {
  // The monotonic clock does not jump when the time of day is set, so differences between two
  // calls can be relied on; the value is no calendar time. 2 s and 500000 ns give 2000500.
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

pid_t GetPid() {
  return ::getpid();
}
// disc-check runs none of the program's threads.
pid_t GetThreadId() {
  // With a single thread, the process id can stand for the thread's id.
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
  // Fails as on a system without fork, so the caller gets no child. WaitPid below agrees with that
  // by answering that there is no child to wait for.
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
  // _exit does not flush the stdio buffers, so without this line buffered report text could be
  // lost. Exit handlers and static destructors do not run.
  std::fflush(nullptr);
  ::_exit(status);
}
int Nice(int) {
  return 0;
}
int Rand() {
  // Not seeded here: unless srand is called, the C library gives the same sequence in each run.
  return std::rand();
}
void Trace(const char*, const char*) {}

}  // namespace sys
