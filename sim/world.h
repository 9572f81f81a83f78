// The world around the simulated device, on the simulator's side of the lines: the far
// ends of the keypad and controller pseudo-terminals, the key script or the person at the
// terminal pressing keys, and the power-controller model.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim.h"
#include "sim/controller.h"
#include "sim/key_script.h"
#include "sim/options.h"

namespace sim {

class World {
 public:
  explicit World(const Options& options) : options_(options) {}
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Checks the device folder, reads the key script and opens the lines; false with a
  // reason on error.
  bool Prepare(std::string* error);
  Config DeviceConfig() const;
  // In the program's process: let go of the simulator's ends of the lines.
  void InProgramProcess();
  // In the simulator's process, once the program runs: keys and controller start.
  void Start();
  void Stop();

 private:
  bool ReadKeyScript(std::string* error);
  void FeedKeypad();
  void SendKeyByte(unsigned char byte);

  Options options_;
  std::vector<KeyCommand> keyScript_;
  std::atomic<bool> stop_{false};
  std::thread keypadFeeder_;
  std::unique_ptr<ControllerModel> controller_;
  std::string deviceDir_;
  int keypadMaster_ = -1;
  std::string keypadPath_;
  int controllerMaster_ = -1;
  std::string controllerPath_;
};

// Opens a pseudo-terminal; its master descriptor, and its slave path in *slavePath.
int OpenPseudoTerminal(std::string* slavePath, std::string* error);

}  // namespace sim
