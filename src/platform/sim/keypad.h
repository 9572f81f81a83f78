// The keypad of the simulated device: the program's end of a pseudo-terminal whose other
// end the simulator feeds with scan-code bytes, so terminal attributes are real. The
// console-keyboard requests and the driver's status request are modelled here.
#pragma once

#include "platform/sim/sim.h"

namespace sim {

// Fault keypad-absent: "/dev/kb" does not exist.
class Keypad : public DeviceModel {
 public:
  int Open(int flags) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
};

}  // namespace sim
