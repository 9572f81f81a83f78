#include "platform/sim/disc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "layout/device_layout.h"
#include "platform/folder_view.h"
#include "platform/sim/clock.h"
#include "platform/sim/descriptors.h"
#include "platform/sim/device_log.h"
#include "platform/sim/faults.h"
#include "platform/sim/options.h"
#include "platform/sim/paths.h"
#include "platform/sim/shared_state.h"

namespace sim {
namespace {

std::mutex gFoldersLock;
std::map<DIR*, platform::DiscListing> gDiscFolders;
// What the kernel's caches hold of the disc: every name looked up before the removal, and
// the folders listed (their entries' names with them).
std::mutex gCacheLock;
std::set<std::string> gCachedNames;
std::set<std::string> gListedFolders;
// The bytes of each file read before the removal, from its start (the kernel's page cache
// keeps them: a read of them after the removal still succeeds), and each descriptor's file.
std::map<std::string, off_t> gCachedBytes;
std::map<int, std::string> gFdPaths;

// gCacheLock held.
void NoteRead(const std::string& path, off_t end) {
  off_t& cached = gCachedBytes[path];
  if (end > cached) cached = end;
}

bool InPageCache(const std::string& path, off_t at, size_t count, off_t size) {
  const off_t end = std::min<off_t>(at + static_cast<off_t>(count), size);
  std::lock_guard<std::mutex> hold(gCacheLock);
  auto found = gCachedBytes.find(path);
  return at >= size || (found != gCachedBytes.end() && end <= found->second);
}

bool OnDiscFile(int fd) {
  const Descriptor* descriptor = DescriptorOf(fd);
  return descriptor != nullptr && descriptor->onDisc.load();
}

bool Vanishing() { return FindFault("disc-vanished", {}) != nullptr; }

bool IsRemoval(const Fault& fault) {
  return fault.name == "disc-removed" || fault.name == "disc-vanished";
}

void Cache(const std::string& inside) {
  std::lock_guard<std::mutex> hold(gCacheLock);
  gCachedNames.insert(inside);
}

bool Cached(const std::string& inside) {
  std::lock_guard<std::mutex> hold(gCacheLock);
  if (gCachedNames.count(inside) != 0) return true;
  const size_t slash = inside.rfind('/');
  return slash != std::string::npos && gListedFolders.count(inside.substr(0, slash)) != 0;
}

bool OnDisc(const char* path) {
  std::string inside = ResolvedDevicePath(path);
  return layout::IsDiscPath(inside.c_str());
}

bool Removed() {
  if (SharedState().discRemoved.load() != 0) return true;
  for (const Fault& fault : CurrentConfig().faults) {
    // disc-removed:MS only: rw and the placed ones strike where they are met.
    if (!IsRemoval(fault) || fault.args.size() != 1 || fault.args[0] == "rw") continue;
    if (Now() < std::atoll(fault.args[0].c_str()) * 1000) continue;
    RemoveDisc("");
    return true;
  }
  return false;
}

}  // namespace

void RemoveDisc(const char* fields) {
  // The exchange hands back the old value, so of several racing callers just one logs the removal.
  if (SharedState().discRemoved.exchange(1) == 0) Log("disc_removed", fields);
}

// The kernel answers a name on a disc whose drive was opened with EIO, as a read: the file
// system is still mounted, its medium is not there. What its caches hold it still answers:
// a name looked up before, or one in a folder listed before (disc-vanished: nothing).
bool DiscPathGone(const char* path) {
  if (path == nullptr || !OnDisc(path)) return false;
  const std::string inside = ResolvedDevicePath(path);
  if (!Removed()) {
    Cache(inside);
    return false;
  }
  if (!Vanishing() && Cached(inside)) return false;
  errno = EIO;
  return true;
}

void RememberDiscFile(int fd, const char* path) {
  Descriptor* descriptor = DescriptorOf(fd);
  if (descriptor == nullptr) return;
  descriptor->onDisc = OnDisc(path);
  if (!descriptor->onDisc.load()) return;
  std::lock_guard<std::mutex> hold(gCacheLock);
  gFdPaths[fd] = ResolvedDevicePath(path);
}

void ForgetDiscFile(int fd) {
  if (Descriptor* descriptor = DescriptorOf(fd)) descriptor->onDisc = false;
}

bool DiscFileGone(int fd, size_t count) {
  if (!OnDiscFile(fd) || !Removed()) return false;
  if (!Vanishing()) {
    struct stat st;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    std::string path;
    {
      std::lock_guard<std::mutex> hold(gCacheLock);
      path = gFdPaths[fd];
    }
    if (at >= 0 && ::fstat(fd, &st) == 0 && InPageCache(path, at, count, st.st_size)) return false;
  }
  errno = EIO;
  return true;
}

void DiscFileRead(int fd) {
  if (!OnDiscFile(fd) || Removed()) return;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  std::lock_guard<std::mutex> hold(gCacheLock);
  NoteRead(gFdPaths[fd], at);
}

void RememberDiscFolder(DIR* dir, const char* path) {
  if (dir == nullptr || !OnDisc(path)) return;
  if (!Removed()) {
    std::lock_guard<std::mutex> hold(gCacheLock);
    gListedFolders.insert(ResolvedDevicePath(path));
  }
  platform::DiscListing listing(dir);
  std::lock_guard<std::mutex> hold(gFoldersLock);
  gDiscFolders.insert_or_assign(dir, std::move(listing));
}

// The entry points into the stored listing and is valid until the folder is forgotten or
// remembered anew.
bool NextDiscEntry(DIR* dir, struct dirent** entry) {
  std::lock_guard<std::mutex> hold(gFoldersLock);
  auto found = gDiscFolders.find(dir);
  if (found == gDiscFolders.end()) return false;
  *entry = found->second.Next();
  return true;
}

void ForgetDiscFolder(DIR* dir) {
  std::lock_guard<std::mutex> hold(gFoldersLock);
  gDiscFolders.erase(dir);
}

// A listing is read whole when its folder is opened: the kernel goes on answering it.
bool DiscFolderGone(DIR* dir) {
  {
    std::lock_guard<std::mutex> hold(gFoldersLock);
    if (gDiscFolders.count(dir) == 0) return false;
  }
  if (!Removed() || !Vanishing()) return false;
  errno = EIO;
  return true;
}

void RootRemountedReadWrite() {
  if (FindFault("disc-removed", {"rw"}) || FindFault("disc-vanished", {"rw"})) RemoveDisc("");
}

namespace {

// A stream of a disc file whose reads fail with EIO once the disc is gone, but for the bytes
// read before (disc-removed).
struct DiscStreamState {
  FILE* file;
  std::string path;
};

ssize_t ReadDiscStream(void* cookie, char* buf, size_t size) {
  auto* state = static_cast<DiscStreamState*>(cookie);
  const off_t at = std::ftell(state->file);
  if (Removed()) {
    struct stat st;
    if (Vanishing() || ::fstat(fileno(state->file), &st) != 0 ||
        !InPageCache(state->path, at, size, st.st_size)) {
      errno = EIO;
      return -1;
    }
  }
  const size_t got = std::fread(buf, 1, size, state->file);
  if (!Removed()) {
    std::lock_guard<std::mutex> hold(gCacheLock);
    NoteRead(state->path, std::ftell(state->file));
  }
  return static_cast<ssize_t>(got);
}

int SeekDiscStream(void* cookie, off64_t* offset, int whence) {
  FILE* file = static_cast<DiscStreamState*>(cookie)->file;
  if (std::fseek(file, static_cast<long>(*offset), whence) != 0) return -1;
  *offset = std::ftell(file);
  return 0;
}

int CloseDiscStream(void* cookie) {
  auto* state = static_cast<DiscStreamState*>(cookie);
  int result = std::fclose(state->file);
  delete state;
  return result;
}

}  // namespace

FILE* DiscStream(FILE* file, const char* path) {
  if (file == nullptr || !OnDisc(path)) return file;
  cookie_io_functions_t functions = {ReadDiscStream, nullptr, SeekDiscStream, CloseDiscStream};
  auto* state = new DiscStreamState{file, ResolvedDevicePath(path)};
  FILE* stream = ::fopencookie(state, "r", functions);
  if (stream == nullptr) {
    delete state;
    return file;
  }
  return stream;
}

}  // namespace sim
