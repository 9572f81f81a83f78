// The platform seam: every call that touches the device or the outside world.
//
// The subsystems call these instead of the system calls of the same shape, so that the
// same code runs on the device (src/platform/linux: each function is the system call) and
// on a PC against the simulated device (src/platform/sim: paths mapped under the device
// folder, device files modelled, faults injectable). Results and errno follow the system
// calls they stand for.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <cstdio>

namespace sys {

// Files and device files.
int Open(const char* path, int flags, mode_t mode = 0);
int Close(int fd);
ssize_t Read(int fd, void* buf, size_t count);
ssize_t Write(int fd, const void* buf, size_t count);
off_t Lseek(int fd, off_t offset, int whence);
int Ioctl(int fd, unsigned long request, void* arg);
int Ioctl(int fd, unsigned long request, long arg);
FILE* Fopen(const char* path, const char* mode);
int Fstat(int fd, struct stat* st);
// What was written to `fd` reaches the medium before the call returns.
int Fsync(int fd);
// The size in bytes of what `fd` stands for: a flash partition as the device reports it
// (block or MTD device), or a regular file; -1 with errno when it has no size.
int64_t DeviceBytes(int fd);

// File system.
int Stat(const char* path, struct stat* st);
// The path with its links, "." and ".." resolved into `resolved`; false when a part of it
// does not exist or it does not fit.
bool RealPath(const char* path, char* resolved, size_t size);
int Lstat(const char* path, struct stat* st);
DIR* OpenDir(const char* path);
struct dirent* ReadDir(DIR* dir);
int CloseDir(DIR* dir);
int ChDir(const char* path);
int Remove(const char* path);
// Replaces `to` (a file or a link) at once: a reader sees the old entry or the new one.
int Rename(const char* from, const char* to);
// The size and free room of the file system that holds `path`.
int StatVfs(const char* path, struct statvfs* st);
ssize_t ReadLink(const char* path, char* buf, size_t size);
int Symlink(const char* target, const char* linkPath);
int Mount(const char* source, const char* target, const char* type, unsigned long flags,
          const void* data);
void Sync();

// Terminal settings.
int TcGetAttr(int fd, struct termios* t);
int TcSetAttr(int fd, int action, const struct termios* t);
int TcFlush(int fd, int queue);

// Time: the same clock for sleeping and for the sound device.
int Sleep(unsigned microseconds);
int64_t NowMicros();  // monotonic

// Processes.
pid_t GetPid();
// The calling thread's id, as the kernel's scheduler knows it.
pid_t GetThreadId();
// How long `thread` of this process has waited, ready to run, for a processor, in all (real
// microseconds, from the kernel's scheduler statistics); -1 where the kernel does not say.
int64_t ThreadWaitedForProcessor(pid_t thread);
// True while `thread` of this process is running or ready to run (not asleep or parked);
// false where the kernel does not say.
bool ThreadRunnable(pid_t thread);
pid_t GetPpid();
pid_t Fork();
pid_t WaitPid(pid_t pid, int* status, int options);
int Execvp(const char* file, char* const argv[]);
[[noreturn]] void Exit(int status);
int Nice(int increment);
int Rand();

// What the program is doing, for the simulator's device log ("message" with its id,
// language and file...); `fields` are JSON members without braces. Nothing on the device.
void Trace(const char* event, const char* fields);

}  // namespace sys
