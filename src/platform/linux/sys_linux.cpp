// The device side of the seam: each function is the system call itself.
#include <fcntl.h>
#include <linux/fs.h>
#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/processor_wait.h"
#include "platform/folder_view.h"
#include "platform/sys.h"

namespace sys {

int Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int Close(int fd) { return ::close(fd); }
ssize_t Read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t Write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
off_t Lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
// With two overloads a plain int 0 converts equally well to either, so pass 0L for a number or
// nullptr for a pointer. The kernel sees a single machine word in both cases.
int Ioctl(int fd, unsigned long request, long arg) { return ::ioctl(fd, request, arg); }
FILE* Fopen(const char* path, const char* mode) { return std::fopen(path, mode); }
int Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int Fsync(int fd) { return ::fsync(fd); }

// Chooses the size query by file type, because st_size holds the length of a regular file but says
// nothing useful for a device node. On -1, errno comes from the failing call, or is ENOTTY for a
// type with no size, such as a pipe or folder.
int64_t DeviceBytes(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  if (S_ISREG(st.st_mode)) return st.st_size;
  if (S_ISBLK(st.st_mode)) {
    // BLKGETSIZE64 stores a 64-bit byte count through the pointer, so a narrower variable here
    // would be overrun.
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return -1;
    return static_cast<int64_t>(bytes);
  }
  if (S_ISCHR(st.st_mode)) {  // an MTD character device
    struct mtd_info_user info;
    std::memset(&info, 0, sizeof info);
    if (::ioctl(fd, MEMGETINFO, &info) != 0) return -1;
    return info.size;
  }
  errno = ENOTTY;
  return -1;
}

bool RealPath(const char* path, char* resolved, size_t size) {
  // realpath is given no buffer size and may write up to PATH_MAX bytes, so it resolves into this
  // buffer first. The caller's buffer may be smaller; its size is handed on to the copy.
  char full[PATH_MAX];
  if (::realpath(path, full) == nullptr) return false;
  return platform::CopyResolvedPath(full, resolved, size);
}

int Stat(const char* path, struct stat* st) { return ::stat(path, st); }
int Lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
DIR* OpenDir(const char* path) { return ::opendir(path); }
// Null means either the end of the folder or an error. To tell them apart, set errno to 0 before
// the call.
struct dirent* ReadDir(DIR* dir) { return ::readdir(dir); }
int CloseDir(DIR* dir) { return ::closedir(dir); }
int ChDir(const char* path) { return ::chdir(path); }
int Remove(const char* path) { return std::remove(path); }
int Rename(const char* from, const char* to) { return std::rename(from, to); }
int StatVfs(const char* path, struct statvfs* st) { return ::statvfs(path, st); }
// readlink adds no terminating NUL and cuts a long target silently: use the returned length, and
// treat a result equal to `size` as possibly truncated.
ssize_t ReadLink(const char* path, char* buf, size_t size) { return ::readlink(path, buf, size); }
int Symlink(const char* target, const char* linkPath) { return ::symlink(target, linkPath); }
int Mount(const char* source, const char* target, const char* type, unsigned long flags,
          const void* data) {
  return ::mount(source, target, type, flags, data);
}
void Sync() { ::sync(); }

int TcGetAttr(int fd, struct termios* t) { return ::tcgetattr(fd, t); }
int TcSetAttr(int fd, int action, const struct termios* t) { return ::tcsetattr(fd, action, t); }
int TcFlush(int fd, int queue) { return ::tcflush(fd, queue); }

int Sleep(unsigned microseconds) { return ::usleep(microseconds); }
int64_t NowMicros() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds are widened before multiplying, since a 32-bit time_t would overflow after some 2147
  // seconds. Nanoseconds are truncated: 12 s and 345678901 ns give 12345678. The clock is
  // monotonic, so use the result for differences, not as a date.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

pid_t GetPid() { return ::getpid(); }
// The kernel's thread number, not a pthread_t: it names the folder under /proc/self/task that the
// two thread queries below read.
pid_t GetThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }
int64_t ThreadWaitedForProcessor(pid_t thread) { return platform::ThreadWaitedMicros(thread); }
bool ThreadRunnable(pid_t thread) { return platform::ThreadRunnable(thread); }
pid_t GetPpid() { return ::getppid(); }
pid_t Fork() {
  console::FlushStreams();  // or the child repeats what the parent had buffered
  return ::fork();
}
pid_t WaitPid(pid_t pid, int* status, int options) { return ::waitpid(pid, status, options); }
int Execvp(const char* file, char* const argv[]) {
  console::FlushStreams();  // the new image would drop what is still buffered
  // Returns only on failure, with -1 and errno set; on success the new program has replaced this
  // one.
  return ::execvp(file, argv);
}
void Exit(int status) {
  // Other threads may still be running: flush the console and leave without running
  // static destructors under their feet.
  console::FlushStreams();
  ::_exit(status);
}
// -1 can also be a valid new nice value, so a caller checking for failure must clear errno first.
int Nice(int increment) { return ::nice(increment); }
int Rand() { return std::rand(); }
void Trace(const char*, const char*) {}

}  // namespace sys
