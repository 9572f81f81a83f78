#include "platform/sim/disc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "layout/device_layout.h"
#include "platform/disc_listing.h"
#include "platform/sim/sim.h"

namespace sim {
namespace {

constexpr int kMaxFds = 4096;
std::atomic<bool> gDiscFds[kMaxFds];
std::mutex gFoldersLock;
std::map<DIR*, platform::DiscListing> gDiscFolders;
// What the kernel's caches hold of the disc: every name looked up before the removal, and
// the folders listed (their entries' names with them).
std::mutex gCacheLock;
std::set<std::string> gCachedNames;
std::set<std::string> gListedFolders;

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
  if (fd >= 0 && fd < kMaxFds) gDiscFds[fd] = OnDisc(path);
}

void ForgetDiscFile(int fd) {
  if (fd >= 0 && fd < kMaxFds) gDiscFds[fd] = false;
}

bool DiscFileGone(int fd) {
  if (fd < 0 || fd >= kMaxFds || !gDiscFds[fd].load() || !Removed()) return false;
  errno = EIO;
  return true;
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

// A stream of a disc file whose reads fail with EIO once the disc is gone.
ssize_t ReadDiscStream(void* cookie, char* buf, size_t size) {
  if (Removed()) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(std::fread(buf, 1, size, static_cast<FILE*>(cookie)));
}

int SeekDiscStream(void* cookie, off64_t* offset, int whence) {
  FILE* file = static_cast<FILE*>(cookie);
  if (std::fseek(file, static_cast<long>(*offset), whence) != 0) return -1;
  *offset = std::ftell(file);
  return 0;
}

int CloseDiscStream(void* cookie) { return std::fclose(static_cast<FILE*>(cookie)); }

}  // namespace

FILE* DiscStream(FILE* file, const char* path) {
  if (file == nullptr || !OnDisc(path)) return file;
  cookie_io_functions_t functions = {ReadDiscStream, nullptr, SeekDiscStream, CloseDiscStream};
  FILE* stream = ::fopencookie(file, "r", functions);
  if (stream == nullptr) return file;
  return stream;
}

}  // namespace sim
