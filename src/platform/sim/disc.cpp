#include "platform/sim/disc.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim.h"

namespace sim {
namespace {

constexpr int kMaxFds = 4096;
std::atomic<bool> gDiscFds[kMaxFds];
std::mutex gFoldersLock;
// A disc folder's entries in the disc's own order, and how many were handed out.
struct DiscListing {
  std::vector<struct dirent> entries;
  size_t next = 0;
};
std::map<DIR*, DiscListing> gDiscFolders;

bool OnDisc(const char* path) {
  std::string inside = ResolvedDevicePath(path);
  return inside.compare(0, 6, "/cdrom") == 0 && (inside.size() == 6 || inside[6] == '/');
}

bool Removed() {
  if (SharedState().discRemoved.load() != 0) return true;
  for (const Fault& fault : CurrentConfig().faults) {
    // disc-removed:MS only: rw and the placed ones strike where they are met.
    if (fault.name != "disc-removed" || fault.args.size() != 1 || fault.args[0] == "rw") continue;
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

bool DiscPathGone(const char* path) {
  if (path == nullptr || !Removed() || !OnDisc(path)) return false;
  errno = ENOENT;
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
  // An ISO 9660 directory holds its records sorted by name, and the kernel lists them in
  // that order: "." and ".." first, then by name (the PC's own file system has an order of
  // its own).
  DiscListing listing;
  while (struct dirent* entry = ::readdir(dir)) listing.entries.push_back(*entry);
  auto rank = [](const struct dirent& e) {
    return std::strcmp(e.d_name, ".") == 0 ? 0 : std::strcmp(e.d_name, "..") == 0 ? 1 : 2;
  };
  std::sort(listing.entries.begin(), listing.entries.end(),
            [&](const struct dirent& a, const struct dirent& b) {
              if (rank(a) != rank(b)) return rank(a) < rank(b);
              return std::strcmp(a.d_name, b.d_name) < 0;
            });
  std::lock_guard<std::mutex> hold(gFoldersLock);
  gDiscFolders[dir] = std::move(listing);
}

bool NextDiscEntry(DIR* dir, struct dirent** entry) {
  std::lock_guard<std::mutex> hold(gFoldersLock);
  auto found = gDiscFolders.find(dir);
  if (found == gDiscFolders.end()) return false;
  DiscListing& listing = found->second;
  *entry = listing.next < listing.entries.size() ? &listing.entries[listing.next++] : nullptr;
  return true;
}

void ForgetDiscFolder(DIR* dir) {
  std::lock_guard<std::mutex> hold(gFoldersLock);
  gDiscFolders.erase(dir);
}

bool DiscFolderGone(DIR* dir) {
  {
    std::lock_guard<std::mutex> hold(gFoldersLock);
    if (gDiscFolders.count(dir) == 0) return false;
  }
  if (!Removed()) return false;
  errno = EIO;
  return true;
}

void RootRemountedReadWrite() {
  if (FindFault("disc-removed", {"rw"})) RemoveDisc("");
}

}  // namespace sim
