// State the simulator's process and the program's processes share.
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

// State shared between the simulator's process and the program's processes (which may
// fork): it lives in a shared anonymous mapping made by Configure().
struct Shared {
  int64_t clockOriginMicros;             // real monotonic time at simulated time 0
  std::atomic<int64_t> keypadBusyUntil;  // simulated micros; the status request answers 1 before
  std::atomic<int> rootReadOnly;         // mount state of "/"
  std::atomic<uint32_t> messagesStarted; // count of message starts, for key scripts
  char messageIds[64][16];               // id of start n at [n % 64]
  std::atomic<int> keypadMode;           // keyboard mode set on the keypad (K_XLATE = 1 ...)
  std::atomic<int> discRemoved;          // the disc-removed fault has struck
  std::atomic<int> powerCut;             // the power-cut fault has struck: the device is dead
  std::atomic<uint32_t> messageFilesCreated;  // files and links made in /message
  std::atomic<uint32_t> placedFaultsStruck;   // a bit per placed fault (milestones.h)
  std::atomic<int64_t> rootFreeBlocks;        // room left on the root (root_space.h)
};

// Exit status of updater-sim when the power-cut fault ended the device.
constexpr int kPowerCutStatus = 99;

Shared& SharedState();

}  // namespace sim
