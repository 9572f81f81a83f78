// A keypad on a pseudo-terminal, opened as "/dev/kb" through the simulated device, with the
// key reader running on it. The test plays the keypad driver: it writes scan-code bytes.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/sim.h"

namespace keypadtest {

// A release of a code no test uses: it always makes one event, so popping up to it shows
// everything that the bytes before it made.
constexpr unsigned char kSentinel = 0x80 | 99;
constexpr int kSentinelEvent = 0x400 | 99;

class KeypadRig {
 public:
  // speed: simulated seconds per real second; faults: the simulator's (keypad-read-error...).
  explicit KeypadRig(double speed = 1.0, const std::vector<sim::Fault>& faults = {});
  ~KeypadRig();
  // Opens the keypad and starts the reader (SetKeyboard).
  int Start();
  void Send(const std::vector<unsigned char>& bytes);
  // The events up to the sentinel, which is sent after everything else.
  std::vector<int> EventsUpToSentinel();
  // The simulator's end of the keypad line (the driver's side).
  int Master() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }
  std::vector<std::string> Log() const;  // device log lines

 private:
  int master_ = -1;
  bool started_ = false;
  std::string slavePath_;
  std::string logPath_;
};

// Bytes of key taps: press then release of each code.
std::vector<unsigned char> Taps(const std::vector<int>& codes);

}  // namespace keypadtest
