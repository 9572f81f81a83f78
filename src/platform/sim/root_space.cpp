/*
 * Keeps one count of free blocks for the root tree in the shared state, so that forked processes
 * draw on the same room. StartRootSpace sets the count from the root-free fault; truncating opens
 * and removed entries give blocks back, while growing writes and long links take them. A write is
 * charged only when RootFileOpened has marked its descriptor, so the open has to be reported
 * before the first write.
 */
#include "platform/sim/root_space.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sim/descriptors.h"
#include "platform/sim/faults.h"
#include "platform/sim/options.h"
#include "platform/sim/paths.h"
#include "platform/sim/shared_state.h"

namespace sim {
namespace {

constexpr long kFastLinkBytes = 60;  // a shorter target lives in the link's inode
bool gModelled = false;

// Rounds up: 1 byte and 1024 bytes both give 1 block, 1025 give 2, an empty file gives 0.
long long Blocks(long long bytes) {
  return (bytes + kRootBlockBytes - 1) / kRootBlockBytes;
}

std::atomic<int64_t>& FreeBlocks() {
  return SharedState().rootFreeBlocks;
}

// Takes `blocks` when that many are left.
bool Take(long long blocks) {
  int64_t left = FreeBlocks().load();
  // A failed exchange reloads `left`, so the room is checked again and two processes cannot both
  // take the last block.
  do {
    if (left < blocks) {
      errno = ENOSPC;
      return false;
    }
  } while (!FreeBlocks().compare_exchange_weak(left, left - blocks));
  return true;
}

}  // namespace

void StartRootSpace() {
  const Fault* fault = FindFault("root-free");
  gModelled = fault != nullptr && !fault->args.empty();
  // Rounds down, unlike Blocks: 2500 bytes leave room for 2 blocks.
  FreeBlocks() = gModelled ? std::atoll(fault->args[0].c_str()) / kRootBlockBytes : 0;
}

bool RootSpaceModelled() {
  return gModelled;
}

void RootFileOpened(int fd, const char* path, off_t sizeBefore) {
  Descriptor* descriptor = DescriptorOf(fd);
  if (!gModelled || descriptor == nullptr || !OnRootTree(path)) return;
  descriptor->onRoot = true;
  struct stat st;
  if (sizeBefore > 0 && ::fstat(fd, &st) == 0 && st.st_size < sizeBefore)
    FreeBlocks() += Blocks(sizeBefore) - Blocks(st.st_size);
}

void RootFileClosed(int fd) {
  if (Descriptor* descriptor = DescriptorOf(fd)) descriptor->onRoot = false;
}

bool RootWriteRefused(int fd, size_t count) {
  const Descriptor* descriptor = DescriptorOf(fd);
  if (!gModelled || descriptor == nullptr || !descriptor->onRoot.load() || count == 0) return false;
  struct stat st;
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (::fstat(fd, &st) != 0 || at < 0) return false;
  long long end = static_cast<long long>(at) + static_cast<long long>(count);
  // Must be worked out before the write, from the old size: 100 bytes added at the end of a
  // 1000-byte file make 1100, so 1 block more; 20 bytes still fit the first block.
  long long grows = end > st.st_size ? Blocks(end) - Blocks(st.st_size) : 0;
  return grows > 0 && !Take(grows);
}

void RootEntryFreed(off_t bytes, bool link) {
  if (!gModelled) return;
  if (link) {
    if (bytes >= kFastLinkBytes) FreeBlocks() += 1;
  } else {
    FreeBlocks() += Blocks(bytes);
  }
}

bool RootLinkRefused(size_t length) {
  if (!gModelled || static_cast<long>(length) < kFastLinkBytes) return false;
  return !Take(1);
}

void RootStatVfs(struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  const int64_t left = FreeBlocks().load();
  st->f_bsize = st->f_frsize = kRootBlockBytes;
  // One block counts as used, so the total stays above zero even when nothing is free.
  st->f_blocks = static_cast<fsblkcnt_t>(left) + 1;
  st->f_bfree = st->f_bavail = static_cast<fsblkcnt_t>(left);
  st->f_files = st->f_ffree = st->f_favail = 1 << 20;  // inodes are not what runs out here
  st->f_namemax = 255;
}

}  // namespace sim
