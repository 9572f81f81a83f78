// What the simulated device is given: its folder, log, recording, speed and faults.
#pragma once

#include <string>
#include <vector>

namespace sim {

// One injected fault, as given on the command line: NAME[:ARG[:ARG...]].
struct Fault {
  std::string name;
  std::vector<std::string> args;
};

struct Config {
  std::string deviceDir;      // absolute; "" maps nothing (paths are used as they are)
  std::string logPath;        // device log; "" for none
  std::string wavPath;        // everything played; "" for none
  bool play = false;          // everything played, on the PC's sound output too
  double speed = 1.0;         // simulated seconds per real second
  std::string keypadPath;     // the program's side of the keypad pseudo-terminal
  std::string controllerPath; // the program's side of the controller line; "" when absent
  std::vector<Fault> faults;
};

// Sets the simulated device up; call once, before any sys:: call and before forking.
// Returns false (with a message on stderr) when the device folder is unusable.
bool Configure(const Config& config);
const Config& CurrentConfig();

}  // namespace sim
