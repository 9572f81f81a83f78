// Whole runs of the simulator: what was said goes to the device log, what was heard to the
// WAV file.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device_folder.h"
#include "recorded_sound.h"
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

// Values of a recording (both channels) louder than `level` either way, in 16-bit units.
size_t LoudValues(const std::string& wav, int level) {
  testsupport::RecordedSound heard = testsupport::ParseRecording(wav);
  size_t loud = 0;
  for (const std::vector<double>* channel : {&heard.left, &heard.right})
    for (double v : *channel)
      if (std::fabs(v) > level) ++loud;
  return loud;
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
  EXPECT_GT(LoudValues(wav, 1000), 44100u / 2) << "stereo values above 1000 in size";
}

TEST(SoundScenario, WithoutSoundDeviceTheDeviceIsStillHandedBack) {
  auto run = RunSim(UnattendedDevice(Message()),
                    Unattended({"--fault", "dsp-absent", "--fault", "mixer-absent"}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("open(\"/dev/dsp\"): No such file or directory\n"), std::string::npos);
  EXPECT_NE(run.out.find("/dev/mixer: No such file or directory\n"), std::string::npos);
  EXPECT_EQ(LogEvents(run, "exec").size(), 1u);
}

// Half a second of a 440 Hz tone, 16-bit stereo at 44.1 kHz, as a WAV file for the encoder.
std::string ToneWav() {
  const uint32_t frames = 22050;
  std::string wav = "RIFF";
  auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  le(36 + frames * 4, 4);
  wav += "WAVEfmt ";
  le(16, 4), le(1, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2);
  wav += "data";
  le(frames * 4, 4);
  for (uint32_t i = 0; i < frames; ++i) {
    // A triangle at 441 Hz: 100 samples a period, no floating point needed.
    int phase = static_cast<int>(i % 100);
    int v = (phase < 50 ? phase : 100 - phase) * 800 - 20000;
    le(static_cast<uint16_t>(static_cast<int16_t>(v)), 2);
    le(static_cast<uint16_t>(static_cast<int16_t>(v)), 2);
  }
  return wav;
}

struct Mp3Case {
  const char* name;
  const char* lameOptions;
  const char* rateRequest;  // the sound device's rate for this prompt
};

class Mp3Prompt : public ::testing::TestWithParam<Mp3Case> {};

// The formats a disc carries, made by lame, are found, decoded and heard.
TEST_P(Mp3Prompt, IsDecodedAndHeard) {
  const Mp3Case& c = GetParam();
  std::string device = testsupport::MakeUnattendedDeviceFolder();
  testsupport::MakeDirs(device + "/cdrom/gener");
  std::string wavIn = device + "/../tone.wav";
  testsupport::WriteFile(wavIn, ToneWav());
  std::string command = std::string("lame --quiet ") + c.lameOptions + " " + wavIn + " " + device +
                        "/cdrom/gener/upd026.mp3";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (lame is installed by scripts/setup.sh)";

  std::string wavPath = device + "/../heard.wav";
  auto run = RunSim(device, {"--wav", wavPath, "--speed", "2", "--controller", "silent"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  auto messages = LogEvents(run, "message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\"file\":\"/cdrom/gener/upd026.mp3\""), std::string::npos)
      << messages[0];
  bool rateSet = false;
  for (const auto& line : LogEvents(run, "dsp"))
    rateSet |= line.find(std::string("\"request\":\"SPEED\",\"value\":") + c.rateRequest) !=
               std::string::npos;
  EXPECT_TRUE(rateSet) << "no SPEED " << c.rateRequest << " request";

  // The tone is loud about half of the time: well over a quarter second of stereo values.
  EXPECT_GT(LoudValues(testsupport::ReadFile(wavPath), 5000), 44100u / 4)
      << "values above 5000 in size";
}

INSTANTIATE_TEST_SUITE_P(
    DiscFormats, Mp3Prompt,
    ::testing::Values(Mp3Case{"HalfRateMono32k", "-m m --resample 22.05 -b 32", "22050"},
                      Mp3Case{"Stereo128k", "-m s -b 128", "44100"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
