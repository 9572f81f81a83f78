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

// A firmware disc with a controller that never reports: the update gives up waiting for it
// and hands over without a key being pressed, saying upd026 on the way.
std::string UnattendedDevice(const std::string& handOverMessage) {
  std::string device = MakeDeviceFolder();
  testsupport::MakeDirs(device + "/cdrom/kel");
  testsupport::MakeDirs(device + "/cdrom/gener");
  testsupport::WriteFile(device + "/cdrom/kel/update.img", "image");
  testsupport::WriteFile(device + "/cdrom/gener/upd026.m", handOverMessage);
  return device;
}

std::vector<std::string> Unattended(std::vector<std::string> args) {
  args.insert(args.end(), {"--controller", "silent", "--speed", "20"});
  return args;
}

// Half a second of codes that swing up and down at 22050 Hz.
std::string Message() {
  std::string file = {'\x22', '\x56', '\0', '\0'};
  for (int i = 0; i < 5512; ++i) file += static_cast<char>(i % 8 < 4 ? 0x44 : 0xCC);
  return file;
}

TEST(SoundScenario, HandOverMessageIsLoggedAndHeardInTheWav) {
  std::string device = UnattendedDevice(Message());
  std::string wavPath = device + "/../heard.wav";
  auto run = RunSim(device, Unattended({"--wav", wavPath}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  auto messages = LogEvents(run, "message");
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find("\"id\":\"upd026\",\"language\":\"gener\",\"file\":\"/cdrom/gener/upd026.m\""),
            std::string::npos) << messages.back();
  for (size_t i = 0; i + 1 < messages.size(); ++i)
    EXPECT_NE(messages[i].find("\"file\":\"missing\""), std::string::npos) << messages[i];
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
  auto run = RunSim(UnattendedDevice(Message()),
                    Unattended({"--fault", "dsp-absent", "--fault", "mixer-absent"}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("open(\"/dev/dsp\"): No such file or directory\n"), std::string::npos);
  EXPECT_NE(run.out.find("/dev/mixer: No such file or directory\n"), std::string::npos);
  EXPECT_EQ(LogEvents(run, "exec").size(), 1u);
}

}  // namespace
