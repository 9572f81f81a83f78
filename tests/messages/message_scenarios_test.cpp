// Whole runs of the simulator: what was said goes to the device log, what was heard to the
// WAV file.
#include <cstring>
#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"

namespace {

using testsupport::LogEvents;
using testsupport::MakeDeviceFolder;
using testsupport::RunSim;

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// Half a second of codes that swing up and down at 22050 Hz.
std::string Message() {
  std::string file = {'\x22', '\x56', '\0', '\0'};
  for (int i = 0; i < 5512; ++i) file += static_cast<char>(i % 8 < 4 ? 0x44 : 0xCC);
  return file;
}

// A serial-number-only disc and a controller that never reports: the update gives up at
// once and the hand-over's message is the only one said.
std::string QuietDevice() {
  std::string device = MakeDeviceFolder();
  testsupport::WriteFile(device + "/cdrom/serialonly.dat", "");
  return device;
}

TEST(SoundScenario, HandOverMessageIsLoggedAndHeardInTheWav) {
  std::string device = QuietDevice();
  testsupport::MakeDirs(device + "/cdrom/gener");
  testsupport::WriteFile(device + "/cdrom/gener/upd026.m", Message());
  std::string wavPath = device + "/../heard.wav";
  auto run = RunSim(device, {"--wav", wavPath, "--speed", "2", "--controller", "silent"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  auto messages = LogEvents(run, "message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\"id\":\"upd026\",\"language\":\"\",\"file\":\"/cdrom/gener/upd026.m\""),
            std::string::npos) << messages[0];
  EXPECT_FALSE(LogEvents(run, "mixer").empty());

  std::string wav = testsupport::ReadFile(wavPath);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32(wav, 24), 44100u);
  EXPECT_EQ(Le32(wav, 4), wav.size() - 8) << "the header counts every byte, though the process became kel1";
  EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
  // The message was heard before the hand-over: half a second of sound in the file.
  size_t loud = 0;
  for (size_t at = 44; at + 1 < wav.size(); at += 2) {
    int16_t v;
    std::memcpy(&v, wav.data() + at, 2);
    if (v > 1000 || v < -1000) ++loud;
  }
  EXPECT_GT(loud, 44100u / 2) << "stereo values above 1000 in size";
}

TEST(SoundScenario, WithoutSoundDeviceTheDeviceIsStillHandedBack) {
  std::string device = QuietDevice();
  testsupport::MakeDirs(device + "/cdrom/gener");
  testsupport::WriteFile(device + "/cdrom/gener/upd026.m", Message());
  auto run = RunSim(device, {"--fault", "dsp-absent", "--fault", "mixer-absent", "--speed", "20",
                             "--controller", "silent"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("open(\"/dev/dsp\"): No such file or directory\n"), std::string::npos);
  EXPECT_NE(run.out.find("/dev/mixer: No such file or directory\n"), std::string::npos);
  EXPECT_EQ(LogEvents(run, "exec").size(), 1u);
}

}  // namespace
