// A flash partition of the simulated device: a fixed-size image file DEVICE/dev/flhN.
#pragma once

#include <string>

#include "platform/sim/device_models.h"
#include "platform/sim/options.h"

namespace sim {

// Writing past the end of the partition fails as on the device (ENOSPC; a write that
// crosses the end is cut short). Every write is logged with the 64 KiB block it starts in.
// Faults, by partition name ("flh1") and optionally a block number:
//   flash-open:flhN              the partition cannot be opened (EIO), also as a stream
//   flash-read-short:flhN        every read gives only half the bytes asked for
//   flash-read-error:flhN        every read fails (EIO)
//   flash-write-short:flhN[:B]   the write of block B (any block) stores only half its bytes
//   flash-write-zero:flhN[:B]    the write of block B (any block) stores nothing and returns 0
//   flash-write-error:flhN[:B]   the write of block B (any block) fails (EIO)
//   power-cut:flhN:B[:half]      the first write into block B returns, but the power fails
//                                when it would reach the flash (the next sync, close of a
//                                partition, exec or exit): the block keeps its old bytes
//                                (with half, a simulator-only torn block: the first half of
//                                the new bytes, then erased bytes 0xFF to the block's end),
//                                nothing written after it is stored, the program ends at once
//                                (SIGKILL) and updater-sim exits with kPowerCutStatus
class FlashPartition : public DeviceModel {
 public:
  explicit FlashPartition(int number) : number_(number) {}
  std::string Name() const { return "flh" + std::to_string(number_); }
  std::string DevicePath() const { return "/dev/" + Name(); }

  int Open(int flags) override;
  ssize_t Read(int fd, void* buf, size_t count) override;
  ssize_t Write(int fd, const void* buf, size_t count) override;
  void Closed(int fd) override;

 private:
  const Fault* WriteFault(const char* kind, long block) const;
  void HoldCuttingWrite(int fd, const void* buf, size_t count, off_t offset, bool half);
  int number_;
};

// True (errno set) when `path` names a partition that the flash-open fault keeps closed:
// for the stream opens (fopen) that do not go through the model.
bool FlashOpenRefused(const char* path);

// The flash writes held so far go to the flash (the program's sync): a held power cut
// strikes here.
void FlashReachesFlash();

// Ends this process at once once the power was cut: a device without power neither exits
// nor starts its main application (the supervising parent of process 1 ends here). A held
// power cut strikes here too: ending the program closes the partitions.
void DieIfPowerCut();

}  // namespace sim
