// The keypad of the simulated device: the program's end of a pseudo-terminal whose other
// end the simulator feeds with scan-code bytes, so terminal attributes are real. The
// console-keyboard requests and the driver's status request are modelled here.
#pragma once

#include "platform/sim/device_models.h"

namespace sim {

// Fault keypad-absent: "/dev/kb" does not exist. Fault keypad-read-error[:MS]: from MS ms of
// device time (default 0) every read fails with EIO, a read already waiting then included.
class Keypad : public DeviceModel {
 public:
  int Open(int flags) override;
  ssize_t Read(int fd, void* buf, size_t count) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
};

}  // namespace sim
