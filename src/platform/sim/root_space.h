// The room on the simulated device's root file system (fault root-free:BYTES): the root holds
// BYTES more when the program starts, counted in 1 KiB blocks (a file takes its size rounded
// up to whole blocks, a link of 60 bytes or more one block). Writing, truncating, removing,
// renaming over and linking on the root tree use and free blocks as they would on the device;
// a write that needs more than is left fails with ENOSPC, writing nothing. StatVfs answers with
// the same figures. Without the fault the room is the device folder's own, and nothing is
// counted.
#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>

namespace sim {

constexpr long kRootBlockBytes = 1024;

// Reads the fault, once, in Configure.
void StartRootSpace();
bool RootSpaceModelled();

// A file of the root tree opened for writing (with O_TRUNC its old blocks were freed: pass
// its size before the open, or -1 when it did not exist).
void RootFileOpened(int fd, const char* path, off_t sizeBefore);
void RootFileClosed(int fd);
// True (errno ENOSPC) when a write of `count` bytes to `fd` would need more than is left;
// else the blocks it adds are taken.
bool RootWriteRefused(int fd, size_t count);
// An entry of `bytes` (its st_size; `link` for a link) left the root tree.
void RootEntryFreed(off_t bytes, bool link);
// True (errno ENOSPC) when a link with a target of `length` bytes does not fit; else taken.
bool RootLinkRefused(size_t length);
// The statvfs of the modelled root.
void RootStatVfs(struct statvfs* st);

}  // namespace sim
