#include "platform/sim/flash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "layout/device_layout.h"
#include "platform/sim/device_log.h"
#include "platform/sim/faults.h"
#include "platform/sim/milestones.h"
#include "platform/sim/options.h"
#include "platform/sim/paths.h"
#include "platform/sim/shared_state.h"

namespace sim {

constexpr unsigned char kErased = 0xFF;  // erased flash reads as all ones

int FlashPartition::Open(int flags) {
  if (FindFault("flash-open", {Name()})) {
    Log("flash_open", "\"partition\":" + JsonString(Name()) + ",\"result\":\"fault\"");
    errno = EIO;
    return -1;
  }
  // A partition is never created or truncated: it has the size the device folder gives it.
  return ::open(MapPath(DevicePath().c_str()).c_str(), (flags & ~(O_CREAT | O_TRUNC)) | O_CLOEXEC);
}

bool FlashOpenRefused(const char* path) {
  if (path == nullptr ||
      std::none_of(std::begin(layout::kPartitions), std::end(layout::kPartitions),
                   [&](const char* partition) { return std::strcmp(path, partition) == 0; }))
    return false;
  std::string name = std::strrchr(path, '/') + 1;  // "flh0", as faults name it
  if (FindFault("flash-open", {name}) == nullptr) return false;
  Log("flash_open", "\"partition\":" + JsonString(name) + ",\"result\":\"fault\"");
  errno = EIO;
  return true;
}

ssize_t FlashPartition::Read(int fd, void* buf, size_t count) {
  if (FindFault("flash-read-error", {Name()})) {
    Log("flash_read", "\"partition\":" + JsonString(Name()) + ",\"result\":\"fault\"");
    errno = EIO;
    return -1;
  }
  if (FindFault("flash-read-short", {Name()})) {
    Log("flash_read", "\"partition\":" + JsonString(Name()) + ",\"result\":\"short\"");
    count /= 2;
  }
  return ::read(fd, buf, count);
}

namespace {

// The cutting write, held where the kernel's page cache holds it: the program goes on as on
// the device (the write returned) until the block would go to the flash, and the power fails
// there. Only the program's main thread writes the flash.
struct HeldCut {
  std::atomic<bool> held{false};
  const FlashPartition* partition = nullptr;
  int fd = -1;
  off_t offset = 0;
  std::vector<unsigned char> stored;  // what reaches the flash: nothing, or the torn block
  std::string fields;                 // of the power_cut line, made before the hand-over's steps
};
HeldCut gCut;

}  // namespace

void FlashReachesFlash() {
  if (!gCut.held.load(std::memory_order_acquire)) return;
  if (!gCut.stored.empty()) {
    ssize_t ignored = ::pwrite(gCut.fd, gCut.stored.data(), gCut.stored.size(), gCut.offset);
    (void)ignored;  // the power is gone either way: nothing could be told
  }
  Log("power_cut", gCut.fields.c_str());
  SharedState().powerCut = 1;
  for (;;) ::kill(::getpid(), SIGKILL);  // every thread ends here, before anything more is written
}

void DieIfPowerCut() {
  FlashReachesFlash();
  if (SharedState().powerCut.load() != 0) ::kill(::getpid(), SIGKILL);
}

// A plain cut stores nothing of the cutting write: the power is gone before the block reaches
// the flash, as updater-vm's kernel shows. The torn block (half) is what a chip losing power
// while it programs could leave: the first half of the new bytes, erased bytes to the block's
// end; the simulator alone can show it.
void FlashPartition::HoldCuttingWrite(int fd, const void* buf, size_t count, off_t offset,
                                      bool half) {
  if (half) {
    struct stat st;
    off_t end = (offset / layout::kFlashBlockBytes + 1) * layout::kFlashBlockBytes;
    if (::fstat(fd, &st) == 0 && end > st.st_size) end = st.st_size;
    size_t room = static_cast<size_t>(end - offset);
    const auto* bytes = static_cast<const unsigned char*>(buf);
    gCut.stored.assign(bytes, bytes + std::min(count / 2, room));
    gCut.stored.resize(room, kErased);
  }
  gCut.partition = this;
  gCut.fd = fd;
  gCut.offset = offset;
  gCut.fields = "\"partition\":" + JsonString(Name()) +
                ",\"block\":" + std::to_string(offset / layout::kFlashBlockBytes) +
                ",\"half\":" + (half ? "true" : "false");
  gCut.held.store(true, std::memory_order_release);
}

// Closing a partition sends what it holds to the flash (the kernel syncs a block device at
// its last close); another partition's held write stays where it is.
void FlashPartition::Closed(int) {
  if (gCut.held.load(std::memory_order_acquire) && gCut.partition == this) FlashReachesFlash();
}

const Fault* FlashPartition::WriteFault(const char* kind, long block) const {
  const Fault* fault = FindFault(kind, {Name()});
  if (fault == nullptr) return nullptr;
  if (fault->args.size() >= 2 && fault->args[1] != std::to_string(block)) return nullptr;
  return fault;
}

ssize_t FlashPartition::Write(int fd, const void* buf, size_t count) {
  struct stat st;
  off_t offset = ::lseek(fd, 0, SEEK_CUR);
  if (offset < 0 || ::fstat(fd, &st) != 0) return -1;
  long block = static_cast<long>(offset / layout::kFlashBlockBytes);
  std::string where = "\"partition\":" + JsonString(Name()) + ",\"block\":" +
                      std::to_string(block) + ",\"offset\":" + std::to_string(offset);
  if (WriteFault("flash-write-error", block)) {
    Log("flash_write", where + ",\"bytes\":-1,\"result\":\"fault\"");
    errno = EIO;
    return -1;
  }
  if (WriteFault("flash-write-zero", block)) {
    Log("flash_write", where + ",\"bytes\":0,\"result\":\"fault\"");
    return 0;
  }
  if (offset >= st.st_size) {
    Log("flash_write", where + ",\"bytes\":-1,\"result\":\"past end\"");
    errno = ENOSPC;
    return -1;
  }
  size_t room = static_cast<size_t>(st.st_size - offset);
  size_t n = count < room ? count : room;
  if (WriteFault("flash-write-short", block)) n /= 2;
  const Fault* cut = WriteFault("power-cut", block);
  if (cut != nullptr && !gCut.held.load())
    HoldCuttingWrite(fd, buf, n, offset, cut->args.size() >= 3 && cut->args[2] == "half");
  ssize_t written = static_cast<ssize_t>(n);
  // Once the power is to fail, no later write reaches the flash either: it waits in the
  // same cache.
  if (gCut.held.load())
    ::lseek(fd, static_cast<off_t>(n), SEEK_CUR);
  else
    written = ::write(fd, buf, n);
  Log("flash_write", where + ",\"bytes\":" + std::to_string(written));
  FlashBlockWritten(Name(), block);
  return written;
}

}  // namespace sim
