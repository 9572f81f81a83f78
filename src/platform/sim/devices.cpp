// The device files the PC lacks, and the table that puts each model at its path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/sim/flash.h"
#include "platform/sim/keypad.h"
#include "platform/sim/sim.h"
#include "platform/sim/sound.h"

namespace sim {
namespace {

// The power-controller line: the program's end of a pseudo-terminal pair whose other end
// the simulator's controller model holds. Line settings are real; nothing else to model.
class SerialLine : public DeviceModel {
 public:
  int Open(int flags) override {
    const std::string& path = CurrentConfig().controllerPath;
    if (path.empty()) {
      errno = ENOENT;
      return -1;
    }
    return ::open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC);
  }
};

}  // namespace

void InstallDeviceModels() {
  static FlashPartition flash[4] = {FlashPartition(0), FlashPartition(1), FlashPartition(2),
                                    FlashPartition(3)};
  static Keypad keypad;
  static SerialLine serial;
  static SoundDevice dsp;
  static Mixer mixer;
  for (auto& partition : flash) RegisterDevice(partition.DevicePath(), &partition);
  RegisterDevice("/dev/kb", &keypad);
  RegisterDevice("/dev/ttyS1", &serial);
  RegisterDevice("/dev/dsp", &dsp);
  RegisterDevice("/dev/mixer", &mixer);
}

}  // namespace sim
