// What the keypad makes the device say, with the real message player and mixer: the
// device log's "message" events and the console's volume lines.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/mixer.h"
#include "device_folder.h"
#include "gtest/gtest.h"
#include "input/keypad.h"
#include "input/keys.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/sim/sim.h"
#include "platform/sys.h"

namespace {

// The device with its sound running, and the keypad driven through a pseudo-terminal.
class SpeakingDevice {
 public:
  explicit SpeakingDevice(double speed = 1.0) {
    std::string device = testsupport::MakeDeviceFolder();
    logPath_ = device + "/../device-log.jsonl";
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    sim::Config config;
    config.deviceDir = device;
    config.logPath = logPath_;
    config.speed = speed;
    config.keypadPath = ::ptsname(master_);
    if (!sim::Configure(config)) throw std::runtime_error("cannot configure the device");
    InitAudio();
    InitMessages();
    InitMixer(70, 5);
    SetKeyboard(sys::Open("/dev/kb", O_RDONLY));
  }
  ~SpeakingDevice() {
    RestoreKeyboard();  // the reader must not outlive the device models
    ::close(master_);
  }

  void Taps(const std::vector<int>& codes) {
    for (int code : codes) {
      unsigned char bytes[2] = {static_cast<unsigned char>(code), static_cast<unsigned char>(code | 0x80)};
      ASSERT_EQ(::write(master_, bytes, 2), 2);
    }
  }

  // The ids of the messages started so far.
  std::vector<std::string> MessagesSaid() const {
    std::vector<std::string> ids;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"event\":\"message\"") == std::string::npos) continue;
      size_t at = line.find("\"id\":\"");
      if (at != std::string::npos) ids.push_back(line.substr(at + 6, line.find('"', at + 6) - at - 6));
    }
    return ids;
  }

  // Waits (a generous bound, not a timing check) until message `id` has started `times`.
  bool Says(const std::string& id, int times = 1) const {
    for (int i = 0; i < 2000; ++i) {
      int n = 0;
      for (const auto& said : MessagesSaid()) n += said == id;
      if (n >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int master_ = -1;
  std::string logPath_;
};

std::string Captured() {
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST(KeypadSpeech, FullRingSaysTheRefusal) {
  SpeakingDevice device;
  device.Taps({4, 5, 6, 7, 10, 11, 12, 15, 16});  // the ninth tap finds the ring full
  EXPECT_TRUE(device.Says(msgid::kKeyRefused));
}

TEST(KeypadSpeech, RefusedKeySaysTheRefusalAndGetKeyWaitsOn) {
  SpeakingDevice device;
  device.Taps({0, 4});
  EXPECT_EQ(GetKey(), KEY_PRESS | 4);
  EXPECT_TRUE(device.Says(msgid::kKeyRefused));
}

TEST(KeypadSpeech, EnterNumberSaysTheDigit) {
  SpeakingDevice device;
  device.Taps({4, 22});  // one digit: a second one would cut the first off
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(EnterNumber(4), 1);
  Captured();
  EXPECT_TRUE(device.Says("000001"));
}

TEST(KeypadSpeech, BusyKeypadSaysUpd009UntilItAllows) {
  SpeakingDevice device(100);
  sim::SharedState().keypadBusyUntil = INT64_MAX;  // busy until the test says otherwise
  std::thread waiting(WaitKeypadReady);
  bool saidTwice = device.Says(msgid::kWaitKeypad, 2);
  sim::SharedState().keypadBusyUntil = 0;
  waiting.join();  // returns once the driver allows
  EXPECT_TRUE(saidTwice);
}

// The volume lines of the console, in order (other threads print their own lines between).
std::string VolumeLines(const std::string& out) {
  std::string lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Volume = ", 0) == 0) lines += line + "|";
  return lines;
}

// From the start value 70: six steps up reach 100, the seventh is refused with "101160".
TEST(VolumeKeys, UpToTheTopThenRefused) {
  ::testing::internal::CaptureStdout();
  SpeakingDevice device;
  device.Taps({24, 24, 24, 24, 24, 24, 24, 4});
  EXPECT_EQ(GetKey(), KEY_PRESS | 4);
  std::string out = Captured();
  EXPECT_EQ(VolumeLines(out), "Volume = 75 (5)|Volume = 80 (6)|Volume = 85 (7)|Volume = 90 (8)|"
                             "Volume = 95 (9)|Volume = 100 (10)|")
      << out;
  EXPECT_EQ(out.find("Volume = 105"), std::string::npos) << out;
  EXPECT_TRUE(device.Says(msgid::kVolumeLimit));
}

// Three steps down reach 55, the fourth is refused.
TEST(VolumeKeys, DownToTheBottomThenRefused) {
  ::testing::internal::CaptureStdout();
  SpeakingDevice device;
  device.Taps({23, 23, 23, 23, 4});
  EXPECT_EQ(GetKey(), KEY_PRESS | 4);
  std::string out = Captured();
  EXPECT_EQ(VolumeLines(out), "Volume = 65 (3)|Volume = 60 (2)|Volume = 55 (1)|") << out;
  EXPECT_EQ(out.find("Volume = 50"), std::string::npos) << out;
  EXPECT_TRUE(device.Says(msgid::kVolumeLimit));
}

}  // namespace
