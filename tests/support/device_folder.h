// Test support: device folders for the simulator, and runs of updater-sim.
#pragma once

#include <sys/types.h>

#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "layout/device_layout.h"

namespace testsupport {

// A new folder /tmp/PREFIX-XXXXXX, removed when the test binary exits (kept when
// UPDATER_KEEP_TEST_FOLDERS is set, to look into a failure).
std::string MakeTestFolder(const std::string& prefix);

// A fresh device folder under a new temporary folder: cdrom/, kel/kel1 (a stand-in for the
// main application that prints "kel1 started:" and its arguments), message/, and the four
// flash partitions dev/flh0..3 of `partitionBytes` each, filled with 0xFF like erased flash.
std::string MakeDeviceFolder(long partitionBytes = 4 * layout::kFlashBlockBytes);

// A device whose disc asks nothing of the user: a serial-number-only disc. Run with
// "--controller silent", the update gives up waiting for the controller and hands the device
// over without a key pressed and without a prompt before the hand-over's own.
std::string MakeUnattendedDeviceFolder();

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);

// `size` bytes of a pattern that differs from block to block and with the seed, so that a
// block written in the wrong place or not at all shows.
std::string Pattern(size_t size, int seed);
// A serial number as the boot loader stores it: three 32-bit little-endian numbers.
std::string SerialRecordBytes(int32_t first, int32_t second, int32_t third);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);

struct SimResult {
  int status = -1;                // exit status of updater-sim
  std::string out;                // standard output
  std::string err;                // standard error
  std::vector<std::string> log;   // device log lines (when a log was asked for)
  bool timedOut = false;
};

// A signal sent to the simulator `afterSeconds` of real time after its first line of
// output (none when `signal` is 0), whether or not it printed more by then. Before that
// line the program may not have set up its signal handling yet.
struct TimedSignal {
  int signal = 0;
  double afterSeconds = 0;
};

// Runs updater-sim on `device` with `args`. `onOutput`, when given, sees the standard output
// so far each time more arrives, with the simulator's pid (to send it signals).
// The device log is written to device + "/../device-log.jsonl" and read back.
SimResult RunSim(const std::string& device, const std::vector<std::string>& args,
                 int timeoutSeconds = 60,
                 const std::function<void(pid_t, const std::string&)>& onOutput = {},
                 TimedSignal timedSignal = {});

// Lines of the device log whose event is `event`.
std::vector<std::string> LogEvents(const SimResult& run, const std::string& event);

}  // namespace testsupport
