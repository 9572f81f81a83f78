// The update disc of the simulated device, and its removal (fault disc-removed:MS or
// disc-removed:rw): from MS ms of device time after the start, or from the first
// read-write remount of the root, the disc is gone (placed at a flash block or a message
// file, disc-removed:flhN:BLOCK or disc-removed:file:N, see milestones.h). Its names then fail as on a device
// whose disc was pulled out: paths with ENOENT; descriptors and folder listings opened
// before with EIO.
#pragma once

#include <dirent.h>

namespace sim {

// True (errno ENOENT, the removal logged once) when `path` lies on a disc that is gone.
bool DiscPathGone(const char* path);
// Descriptors and listings of the disc, so that they fail once it is gone.
void RememberDiscFile(int fd, const char* path);
void ForgetDiscFile(int fd);
bool DiscFileGone(int fd);  // errno EIO when true
void RememberDiscFolder(DIR* dir, const char* path);
void ForgetDiscFolder(DIR* dir);
// The next entry of a disc folder, in the disc's order (null at the end): false when `dir`
// is not a disc folder.
bool NextDiscEntry(DIR* dir, struct dirent** entry);
bool DiscFolderGone(DIR* dir);  // errno EIO when true
// The read-write remount that removes the disc with disc-removed:rw.
void RootRemountedReadWrite();
// The disc is pulled out now (logged once, with `fields`: JSON members or "").
void RemoveDisc(const char* fields);

}  // namespace sim
