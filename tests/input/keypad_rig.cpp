/*
 * Joins a pseudo-terminal to the simulated device so that bytes written to the master side arrive
 * at the key reader as keypad input. The constructor makes the terminal and configures the device
 * with its slave path, and Start() must follow before events can be popped. Send() then feeds the
 * reader, and EventsUpToSentinel() collects what it made of the bytes.
 */
#include "keypad_rig.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "device_folder.h"
#include "input/keypad.h"
#include "platform/sim/sim.h"
#include "platform/sys.h"

namespace keypadtest {

KeypadRig::KeypadRig(double speed, const std::vector<sim::Fault>& faults) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  // ptsname returns a buffer that a later call may overwrite, so the path is copied into a string.
  slavePath_ = ::ptsname(master_);
  logPath_ = testsupport::MakeTestFolder("keypad-test") + "/device-log.jsonl";
  sim::Config config;
  config.logPath = logPath_;
  config.speed = speed;
  config.keypadPath = slavePath_;
  config.faults = faults;
  if (!sim::Configure(config)) throw std::runtime_error("cannot configure the device");
}

KeypadRig::~KeypadRig() {
  // The reader must not outlive the device models, which end with the process.
  if (started_) RestoreKeyboard();
  if (master_ >= 0) ::close(master_);
}

int KeypadRig::Start() {
  int fd = sys::Open("/dev/kb", O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open /dev/kb");
  SetKeyboard(fd);
  started_ = true;
  return fd;
}

void KeypadRig::Send(const std::vector<unsigned char>& bytes) {
  if (!bytes.empty() && ::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("keypad write failed");
}

std::vector<int> KeypadRig::EventsUpToSentinel() {
  Send({kSentinel});
  std::vector<int> events;
  // PopKey waits while no event is there, so the sentinel is what ends this loop; it is not part
  // of the result.
  for (int event = PopKey(); event != kSentinelEvent; event = PopKey()) events.push_back(event);
  return events;
}

std::vector<std::string> KeypadRig::Log() const {
  std::vector<std::string> lines;
  std::ifstream in(logPath_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<unsigned char> Taps(const std::vector<int>& codes) {
  std::vector<unsigned char> bytes;
  for (int code : codes) {
    bytes.push_back(static_cast<unsigned char>(code));
    // A release is the code with its top bit set: 4 gives the bytes 0x04 and 0x84.
    bytes.push_back(static_cast<unsigned char>(code | 0x80));
  }
  return bytes;
}

}  // namespace keypadtest
