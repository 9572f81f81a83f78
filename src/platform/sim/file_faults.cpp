/*
 * Injects errors into operations on ordinary files. Faults on a path are looked up at the call
 * itself; for reads and writes, which have just a descriptor, the path is remembered at opening
 * and looked up again at each call. A hit is logged before errno is set, so that logging cannot
 * disturb the error.
 */
#include "platform/sim/file_faults.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/sim/sim.h"

namespace sim {
namespace {

std::mutex gLock;
std::map<int, std::string> gFiles;  // descriptor -> device path, for files with a fault

std::string PathOf(int fd) {
  std::lock_guard<std::mutex> hold(gLock);
  auto it = gFiles.find(fd);
  // Empty stands for a descriptor without a read or write fault.
  return it == gFiles.end() ? std::string() : it->second;
}

void LogFault(const char* name, const std::string& path) {
  Log("fault", "\"fault\":" + JsonString(name) + ",\"path\":" + JsonString(path));
}

}  // namespace

bool FileFault(const char* name, const char* path, int error) {
  if (path == nullptr) return false;
  std::string devicePath = DevicePath(path);
  if (FindFault(name, {devicePath}) == nullptr) return false;
  LogFault(name, devicePath);
  errno = error;
  return true;
}

void RememberFile(int fd, const std::string& devicePath) {
  // Returns without erasing an older entry, so ForgetFile must run at each close or a reused
  // number inherits the old path.
  if (!FindFault("read-error", {devicePath}) && !FindFault("write-error", {devicePath})) return;
  std::lock_guard<std::mutex> hold(gLock);
  gFiles[fd] = devicePath;
}

void ForgetFile(int fd) {
  std::lock_guard<std::mutex> hold(gLock);
  gFiles.erase(fd);
}

bool ReadFault(int fd) {
  std::string path = PathOf(fd);
  if (path.empty()) return false;
  const Fault* fault = FindFault("read-error", {path});
  if (fault == nullptr) return false;
  long from = fault->args.size() >= 2 ? std::atol(fault->args[1].c_str()) : 0;
  // Only the starting position counts: with offset 4096, a read starting at 4095 passes whole.
  if (::lseek(fd, 0, SEEK_CUR) < from) return false;
  LogFault("read-error", path);
  errno = EIO;
  return true;
}

bool WriteFault(int fd, size_t count) {
  std::string path = PathOf(fd);
  if (path.empty() || count == 0 || FindFault("write-error", {path}) == nullptr) return false;
  LogFault("write-error", path);
  errno = ENOSPC;
  return true;
}

}  // namespace sim
