// The update disc of the simulated device, and its removal (fault disc-removed:MS or
// disc-removed:rw): from MS ms of device time after the start, or from the first
// read-write remount of the root, the disc is gone (placed at a flash block or a message
// file, disc-removed:flhN:BLOCK or disc-removed:file:N, see milestones.h). It then behaves
// as a kernel's pulled disc: the names it looked up before, and those of the folders it
// listed, are still found, opened and listed from its caches; a read of bytes read before
// succeeds (its page cache), every other read fails with EIO, and a name never looked up
// fails with EIO too. disc-vanished (same arguments) is the
// harsher model: every name, descriptor and listing of the disc fails with EIO at once.
#pragma once

#include <dirent.h>

#include <cstdio>

namespace sim {

// True (errno ENOENT, the removal logged once) when `path` lies on a disc that is gone.
bool DiscPathGone(const char* path);
// Descriptors and listings of the disc, so that they fail once it is gone.
void RememberDiscFile(int fd, const char* path);
void ForgetDiscFile(int fd);
// True (errno EIO) when a read of `count` bytes from `fd` fails: its disc is gone, and the
// bytes are not those read before (which the kernel's page cache keeps).
bool DiscFileGone(int fd, size_t count);
// After a read of `fd`: before the removal, the bytes read are cached.
void DiscFileRead(int fd);
void RememberDiscFolder(DIR* dir, const char* path);
void ForgetDiscFolder(DIR* dir);
// The next entry of a disc folder, in the disc's order (null at the end): false when `dir`
// is not a disc folder.
bool NextDiscEntry(DIR* dir, struct dirent** entry);
bool DiscFolderGone(DIR* dir);  // errno EIO when true
// `file`, opened from `path`: a disc file's stream fails its reads once the disc is gone.
FILE* DiscStream(FILE* file, const char* path);
// The read-write remount that removes the disc with disc-removed:rw.
void RootRemountedReadWrite();
// The disc is pulled out now (logged once, with `fields`: JSON members or "").
void RemoveDisc(const char* fields);

}  // namespace sim
