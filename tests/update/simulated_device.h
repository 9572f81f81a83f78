// A fresh simulated device for in-process tests of the update steps.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "device_folder.h"
#include "platform/sim/sim.h"

namespace updatetest {

// Makes a device folder and points the simulated platform at it, with the faults given as
// on the simulator's command line ("read-error:/cdrom/kel/flh1:65536"). Sleeps run fast.
inline void ConfigureDevice(const std::string& device, const std::vector<std::string>& faults) {
  sim::Config config;
  config.deviceDir = device;
  config.speed = 1000;
  for (const std::string& text : faults) {
    sim::Fault fault;
    std::stringstream in(text);
    std::string part;
    std::getline(in, fault.name, ':');
    while (std::getline(in, part, ':')) fault.args.push_back(part);
    config.faults.push_back(fault);
  }
  sim::Configure(config);
}

inline std::string UseDevice(const std::vector<std::string>& faults = {},
                             long partitionBytes = 4 * 65536) {
  std::string device = testsupport::MakeDeviceFolder(partitionBytes);
  ConfigureDevice(device, faults);
  return device;
}

// Names in a folder in the order the device's listing gives them, without "." and "..": a
// folder of the disc by name (as an ISO 9660 disc lists it), others as the PC keeps them.
inline std::vector<std::string> ListingOrder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  if (folder.find("/cdrom") != std::string::npos) std::sort(names.begin(), names.end());
  return names;
}

inline int OpenDescriptors() {
  return static_cast<int>(ListingOrder("/proc/self/fd").size());
}


}  // namespace updatetest
