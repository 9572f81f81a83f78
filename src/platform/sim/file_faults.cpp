/*
 * Injects configured faults into file access, by path or by descriptor. RememberFile ties a
 * descriptor to its device path if a read, write or disc-change fault names it, and the descriptor
 * calls then find their fault through that path. ReadFault goes before the real read because it
 * looks at the current offset, ChangeRead after it because it alters the bytes received.
 * Descriptor reads and whole-file reads count their passes in the same table.
 */
#include "platform/sim/file_faults.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/sim/device_log.h"
#include "platform/sim/faults.h"
#include "platform/sim/options.h"
#include "platform/sim/paths.h"

namespace sim {
namespace {

// Guards both maps below. It is not recursive, so PathOf returns a copy and releases it before
// ChangedPass takes it again.
std::mutex gLock;
std::map<int, std::string> gFiles;  // descriptor -> device path, for files with a fault
// Keyed by path, not descriptor, so the count survives closing and reopening the file.
std::map<std::string, long> gPasses;  // device path -> reads of it begun (disc-change)

// The pass a read from `at` belongs to, counted when it begins at the first byte; true when
// the fault changes it, with the offset the change starts from.
bool ChangedPass(const std::string& path, off_t at, off_t* from) {
  const Fault* fault = FindFault("disc-change", {path});
  if (fault == nullptr || fault->args.size() < 2) return false;
  long pass;
  {
    std::lock_guard<std::mutex> hold(gLock);
    // Only a read at offset 0 starts a pass; later offsets reuse the current count. With N = 2 the
    // first pass counts 1 and stays intact, the second counts 2 and is changed, as is each pass
    // after it.
    if (at == 0) ++gPasses[path];
    pass = gPasses[path];
  }
  *from = fault->args.size() >= 3 ? std::atol(fault->args[2].c_str()) : 0;
  return pass >= std::atol(fault->args[1].c_str());
}

// `at` is the file offset of bytes[0]. With at 4096, size 4 and from 4098, only bytes[2] and
// bytes[3] change; a '4' becomes '5'.
void Flip(char* bytes, off_t at, size_t size, off_t from) {
  for (size_t i = 0; i < size; ++i)
    if (at + static_cast<off_t>(i) >= from) bytes[i] ^= 0x01;
}

std::string PathOf(int fd) {
  std::lock_guard<std::mutex> hold(gLock);
  auto it = gFiles.find(fd);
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
  // Files without such a fault get no entry, so an empty path from PathOf means there is nothing
  // to inject.
  if (!FindFault("read-error", {devicePath}) && !FindFault("write-error", {devicePath}) &&
      !FindFault("disc-change", {devicePath}))
    return;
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
  // Compares where the read starts: with OFF 4096, a read starting at 0 goes through and one
  // starting at 4096 fails.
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

bool ChangesReads(int fd) {
  std::string path = PathOf(fd);
  return !path.empty() && FindFault("disc-change", {path}) != nullptr;
}

void ChangeRead(int fd, off_t at, void* bytes, ssize_t got) {
  std::string path = PathOf(fd);
  off_t from = 0;
  if (path.empty() || got < 0 || !ChangedPass(path, at, &from)) return;
  if (at == 0) LogFault("disc-change", path);  // once a pass
  Flip(static_cast<char*>(bytes), at, static_cast<size_t>(got), from);
}

bool ChangedContents(const char* path, std::string* contents) {
  std::string devicePath = DevicePath(path);
  off_t from = 0;
  if (FindFault("disc-change", {devicePath}) == nullptr) return false;
  FILE* file = std::fopen(MapPath(path).c_str(), "rb");
  if (file == nullptr) return false;
  contents->clear();
  char piece[4096];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) contents->append(piece, got);
  std::fclose(file);
  // The whole read counts as one pass from offset 0, even if the contents then stay unchanged.
  if (ChangedPass(devicePath, 0, &from)) {
    LogFault("disc-change", devicePath);
    Flip(&(*contents)[0], 0, contents->size(), from);
  }
  return true;
}

}  // namespace sim
