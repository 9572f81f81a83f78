/*
 * Makes files and folders of the simulated disc fail with EIO once the disc is gone, and lists its
 * folders in disc order. Descriptors and folder handles are marked when opened and must be
 * forgotten when closed, because their numbers and addresses get reused. No timer pulls the disc:
 * a timed removal takes effect when one of the checks next asks, and the shared flag then keeps it
 * removed.
 */
#include "platform/sim/disc.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "layout/device_layout.h"
#include "platform/disc_listing.h"
#include "platform/sim/sim.h"

namespace sim {
namespace {

// Descriptors from 4096 up are not tracked and count as lying off the disc.
constexpr int kMaxFds = 4096;
std::atomic<bool> gDiscFds[kMaxFds];
std::mutex gFoldersLock;
std::map<DIR*, platform::DiscListing> gDiscFolders;

bool OnDisc(const char* path) {
  std::string inside = ResolvedDevicePath(path);
  return layout::IsDiscPath(inside.c_str());
}

bool Removed() {
  if (SharedState().discRemoved.load() != 0) return true;
  for (const Fault& fault : CurrentConfig().faults) {
    // disc-removed:MS only: rw and the placed ones strike where they are met.
    if (fault.name != "disc-removed" || fault.args.size() != 1 || fault.args[0] == "rw") continue;
    // The fault gives milliseconds and the clock microseconds: 5000 strikes from 5000000 on.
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
// system is still mounted, its medium is not there.
bool DiscPathGone(const char* path) {
  if (path == nullptr || !Removed() || !OnDisc(path)) return false;
  errno = EIO;
  return true;
}

void RememberDiscFile(int fd, const char* path) {
  // Stores false as well, which clears a mark left from an earlier use of the number.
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
  // This reads `dir` to its end, so its entries must afterwards come from NextDiscEntry.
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
