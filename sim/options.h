// The simulator's command line.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/sim.h"

namespace sim {

// The live sound runs at 44100 Hz times the device's clock speed; sound servers take rates up
// to 384 kHz.
constexpr double kFastestPlaySpeed = 8;

struct Options {
  std::string deviceDir;
  std::string keysPath;  // key script; "" for none
  bool interactive = false;
  std::string logPath;
  std::string wavPath;
  bool play = false;  // heard live on the PC's sound output
  double speed = 1.0;
  std::string controller = "ready";  // ready, silent, stray, closed, absent
  std::vector<Fault> faults;
  bool pid1 = false;       // the program is process 1 of a new PID namespace
  bool underPid1 = false;  // the program's parent is process 1 of a new PID namespace
  bool help = false;       // --help: the usage and the key names, nothing run
};

bool ParseOptions(int argc, char** argv, Options* options, std::string* error);
// Faults are NAME[:ARG...]; an unknown name, or a mistyped moment (time, block, file), is an
// error, so a typing mistake is not a silently fault-free run.
bool ParseFault(const std::string& text, Fault* fault, std::string* error);
const char* Usage();
// The usage followed by the keys a key script can name.
const char* Help();

}  // namespace sim
