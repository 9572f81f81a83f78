// The device files the PC lacks, and the table that puts each model at its path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/sim/device_models.h"
#include "platform/sim/flash.h"
#include "platform/sim/keypad.h"
#include "platform/sim/options.h"
#include "platform/sim/paths.h"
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

// The models are never destroyed: the program's threads (the output thread, the key
// reader) may still be using them while the process exits.
void InstallDeviceModels() {
  static FlashPartition* flash = new FlashPartition[4]{FlashPartition(0), FlashPartition(1),
                                                      FlashPartition(2), FlashPartition(3)};
  static Keypad* keypad = new Keypad;
  static SerialLine* serial = new SerialLine;
  static SoundDevice* dsp = new SoundDevice;
  static Mixer* mixer = new Mixer;
  for (int i = 0; i < 4; ++i) RegisterDevice(flash[i].DevicePath(), &flash[i]);
  RegisterDevice("/dev/kb", keypad);
  RegisterDevice("/dev/ttyS1", serial);
  RegisterDevice("/dev/dsp", dsp);
  RegisterDevice("/dev/mixer", mixer);
}

}  // namespace sim
