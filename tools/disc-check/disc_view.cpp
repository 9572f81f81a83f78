// disc-check's view: the program's own parsers read the disc folder as their /cdrom and the
// device folder (--device) as their root file system, one view resolved as the device's kernel
// resolves it. Nothing is written: every open that would change something fails with EROFS.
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

#include "platform/folder_view.h"
#include "platform/sys.h"

namespace {

std::string gDisc;
std::string gDevice;  // "" when there is none: every device file is missing
std::string gWorkingFolder;  // the device path of the last ChDir; "" before one
// The disc's folders open, listed as the device lists them.
std::map<DIR*, platform::DiscListing> gDiscFolders;

// The device folder for "/", the disc folder over /cdrom: one view of both, resolved as the
// device's kernel resolves them (a link on the disc to "/message" leads into the device
// folder, never into the PC's own files).
platform::FolderView View() {
  platform::FolderView view;
  view.root = gDevice.c_str();
  view.mountAt = layout::kDisc;
  view.mounted = gDisc.c_str();
  return view;
}

// The lookup of a device path (a relative one from the last ChDir; before one, the PC's path
// as it is); false with the kernel's errno when it fails.
bool Look(const char* path, bool followLast, platform::Lookup* lookup, std::string* host) {
  if (path == nullptr || (path[0] != '/' && gWorkingFolder.empty())) {
    *host = path != nullptr ? path : "";
    std::strncpy(lookup->inside, host->c_str(), sizeof lookup->inside - 1);
    lookup->exists = true;
    return true;
  }
  const std::string device = path[0] == '/' ? path : gWorkingFolder + "/" + path;
  platform::Resolve(View(), device.c_str(), followLast, lookup);
  if (lookup->error != 0) {
    errno = lookup->error;
    return false;
  }
  char mapped[PATH_MAX];
  if (!platform::HostPathOf(View(), lookup->inside, mapped, sizeof mapped)) return false;
  *host = mapped;
  return true;
}

bool Map(const char* path, std::string* host, bool followLast = true) {
  platform::Lookup lookup;
  return Look(path, followLast, &lookup, host);
}

// A FIFO or a device file on the disc would block or feed the parsers for ever; the walk
// over the disc reports it, and the parsers see it as a file that cannot be opened.
bool Openable(const std::string& host) {
  struct stat st;
  if (::stat(host.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
  errno = ENXIO;
  return false;
}

using platform::ReadOnlyRefusal;

}  // namespace

void SetDiscView(const std::string& disc, const std::string& device) {
  gDisc = disc;
  gDevice = device;
  gWorkingFolder.clear();
}

std::string HostPath(const char* devicePath) {
  std::string host;
  return Map(devicePath, &host) ? host : std::string();
}

namespace disc_view {

int Open(const char* path, int flags, mode_t mode) {
  if (platform::OpenWrites(flags)) return ReadOnlyRefusal();
  std::string host;
  return Map(path, &host) && Openable(host) ? ::open(host.c_str(), flags, mode) : -1;
}
FILE* Fopen(const char* path, const char* mode) {
  if (platform::ModeWrites(mode)) {
    ReadOnlyRefusal();
    return nullptr;
  }
  std::string host;
  return Map(path, &host) && Openable(host) ? std::fopen(host.c_str(), mode) : nullptr;
}
bool RealPath(const char* path, char* resolved, size_t size) {
  platform::Lookup lookup;
  std::string host;
  if (!Look(path, true, &lookup, &host)) return false;
  if (!lookup.exists) {
    errno = ENOENT;
    return false;
  }
  return platform::CopyResolvedPath(lookup.inside, resolved, size);
}
int Stat(const char* path, struct stat* st) {
  std::string host;
  return Map(path, &host) ? ::stat(host.c_str(), st) : -1;
}
int Lstat(const char* path, struct stat* st) {
  std::string host;
  return Map(path, &host, false) ? ::lstat(host.c_str(), st) : -1;
}
DIR* OpenDir(const char* path) {
  platform::Lookup lookup;
  std::string host;
  DIR* dir = Look(path, true, &lookup, &host) ? ::opendir(host.c_str()) : nullptr;
  if (dir != nullptr && layout::IsDiscPath(lookup.inside))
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
  platform::Lookup lookup;
  std::string host;
  if (!Look(path, true, &lookup, &host) || ::chdir(host.c_str()) != 0) return -1;
  if (lookup.inside[0] == '/') gWorkingFolder = lookup.inside;
  return 0;
}
// The device folder's own room stands for the device's: the fit verdict is the program's.
int StatVfs(const char* path, struct statvfs* st) {
  std::string host;
  return Map(path, &host) ? ::statvfs(host.c_str(), st) : -1;
}
ssize_t ReadLink(const char* path, char* buf, size_t size) {
  std::string host;
  return Map(path, &host, false) ? ::readlink(host.c_str(), buf, size) : -1;
}

}  // namespace disc_view
