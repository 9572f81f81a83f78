// What the simulator keeps of each descriptor the program holds: one record a descriptor, so
// that an open fills and a close clears one place, read without a lock by every thread.
#pragma once

#include <atomic>

namespace sim {

class DeviceModel;

// Descriptors above this are left unmodelled: no run of the program comes near it.
constexpr int kMaxDescriptors = 4096;

struct Descriptor {
  std::atomic<DeviceModel*> model{nullptr};  // the device file it stands for, or null
  std::atomic<bool> onDisc{false};           // a file of the disc (disc.h)
  std::atomic<bool> onRoot{false};           // a root-tree file opened for writing (root_space.h)
};

// The record of `fd`; null for a descriptor outside the table.
Descriptor* DescriptorOf(int fd);

}  // namespace sim
