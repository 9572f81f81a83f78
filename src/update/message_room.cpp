#include "update/message_room.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>

#include "layout/device_layout.h"
#include "platform/sys.h"
#include "update/message_set_rules.h"

namespace {

constexpr long long kFastLinkBytes = 60;  // a shorter target is kept in the link's inode
constexpr long long kDirectBlocks = 12;   // blocks an inode names itself; beyond, index blocks

// The blocks a file of `bytes` takes, its index blocks counted (one more for each block's
// worth of block numbers, rounded up: a little more than the file system takes, never less).
long long FileBlocks(long long bytes, bool link, long long block) {
  if (link) return bytes < kFastLinkBytes ? 0 : 1;
  long long data = (bytes + block - 1) / block;
  long long perIndex = block / 4;
  return data + (data > kDirectBlocks ? (data - kDirectBlocks + perIndex - 1) / perIndex + 1 : 0);
}

// A directory entry: 8 bytes and the name, in 4-byte steps.
long long EntryBytes(const std::string& name) {
  return 8 + (name.size() + 3) / 4 * 4;
}

}  // namespace

MessageRoom MessageSetRoom(const char* discFolder, const std::vector<std::string>& names) {
  MessageRoom room;
  struct statvfs fs;
  if (sys::StatVfs(layout::kRoot, &fs) != 0) return room;
  const long long block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (block <= 0) return room;
  room.known = true;
  room.freeBytes = static_cast<long long>(fs.f_bavail) * block;
  room.freeInodes = fs.f_files != 0 ? static_cast<long long>(fs.f_favail) : -1;
  long long grown = 0, besideOld = 0, entryBytes = 0, longestName = 0;
  for (const std::string& name : names) {
    char destination[layout::kInstallPathBytes];
    if (!MessageDestination(name.c_str(), destination, sizeof destination)) continue;
    const std::string source = std::string(discFolder) + "/" + name;
    struct stat disc, device;
    if (sys::Lstat(source.c_str(), &disc) != 0) continue;  // the examination says it
    const long long added = FileBlocks(disc.st_size, S_ISLNK(disc.st_mode), block);
    long long freed = 0;
    if (sys::Lstat(destination, &device) == 0 &&
        (S_ISREG(device.st_mode) || S_ISLNK(device.st_mode))) {
      freed = FileBlocks(device.st_size, S_ISLNK(device.st_mode), block);
    } else {
      entryBytes += EntryBytes(name);
      ++room.neededInodes;
    }
    grown += std::max(0LL, added - freed);
    besideOld = std::max(besideOld, std::min(added, freed));
    longestName = std::max(longestName, static_cast<long long>(name.size()));
  }
  // The temporary name's entry and inode, and the folder's growth in whole blocks.
  entryBytes += EntryBytes(std::string(static_cast<size_t>(longestName) + 8, 'x'));
  ++room.neededInodes;
  const long long folderBlocks = (entryBytes + block - 1) / block;
  room.neededBytes = (grown + besideOld + folderBlocks) * block;
  return room;
}

MessageRoom MessageSetRoom(const char* discFolder) {
  std::vector<std::string> names;
  if (DIR* dir = sys::OpenDir(discFolder)) {
    while (struct dirent* entry = sys::ReadDir(dir)) {
      if (InstalledBySet(entry->d_name)) names.push_back(entry->d_name);
    }
    sys::CloseDir(dir);
  }
  return MessageSetRoom(discFolder, names);
}

std::string NoRoomLine(const MessageRoom& room) {
  char line[160];
  if (!room.known) {
    std::snprintf(line, sizeof line, "Pas assez de place: la place libre de / est inconnue\n");
  } else if (room.neededBytes > room.freeBytes) {
    std::snprintf(line, sizeof line, "Pas assez de place: %lld Ko necessaires, %lld Ko libres\n",
                  (room.neededBytes + 1023) / 1024, room.freeBytes / 1024);
  } else {
    std::snprintf(line, sizeof line, "Pas assez de place: %lld fichiers necessaires, %lld libres\n",
                  room.neededInodes, room.freeInodes);
  }
  return line;
}
