// The simulated sound device used directly, as the program's output thread uses it: the
// buffer that drains on the simulated clock, sync, and the WAV file of what played.
#include <fcntl.h>

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "platform/oss.h"
#include "platform/sim/sound.h"
#include "platform/sys.h"
#include "simulated_sound.h"

namespace {

std::vector<int16_t> WavValues(const std::string& wav) {
  std::vector<int16_t> values((wav.size() - 44) / 2);
  std::memcpy(values.data(), wav.data() + 44, values.size() * 2);
  return values;
}

class SoundDeviceModel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string device = testsupport::MakeDeviceFolder(65536);
    wavPath_ = device + "/../played.wav";
    sim::Config config;
    config.deviceDir = device;
    config.wavPath = wavPath_;
    config.speed = 10;
    sim::Configure(config);
    sim::StartDspCapture();
    fd_ = sys::Open("/dev/dsp", O_WRONLY);
    ASSERT_GE(fd_, 0);
    int fragments = 0x80009;
    ASSERT_EQ(sys::Ioctl(fd_, oss::SNDCTL_DSP_SETFRAGMENT, &fragments), 0);
  }
  void Format(int channels, int rate) {
    ASSERT_EQ(sys::Ioctl(fd_, oss::SNDCTL_DSP_CHANNELS, &channels), 0);
    ASSERT_EQ(sys::Ioctl(fd_, oss::SNDCTL_DSP_SPEED, &rate), 0);
  }
  int FreeBytes() {
    oss::AudioBufInfo info{};
    EXPECT_EQ(sys::Ioctl(fd_, oss::SNDCTL_DSP_GETOSPACE, &info), 0);
    EXPECT_EQ(info.fragsize, 512);
    EXPECT_EQ(info.fragstotal, 8);
    EXPECT_EQ(info.bytes, info.fragments * 512);
    return info.bytes;
  }
  std::string wavPath_;
  int fd_ = -1;
};

TEST_F(SoundDeviceModel, BufferOfEightFragmentsBlocksWritesAndSyncPlaysItOut) {
  Format(1, 22050);
  EXPECT_EQ(FreeBytes(), 4096);
  std::vector<int16_t> second(22050, 100);
  int64_t before = sys::NowMicros();
  ASSERT_EQ(sys::Write(fd_, second.data(), second.size() * 2), 44100);
  // Everything but the last buffer-full has played before the write returns.
  EXPECT_GE(sys::NowMicros() - before, (44100 - 4096) * 1000000LL / 44100);
  EXPECT_LT(FreeBytes(), 1024);
  ASSERT_EQ(sys::Ioctl(fd_, oss::SNDCTL_DSP_SYNC, 0L), 0);
  EXPECT_GE(sys::NowMicros() - before, 1000000);
  EXPECT_EQ(FreeBytes(), 4096);
  sim::DspCapture c = sim::DspCaptured();
  EXPECT_EQ(c.values.size(), 22050u);
  EXPECT_EQ(c.underruns, 0);
}

TEST_F(SoundDeviceModel, WavHoldsEverythingAt44100StereoAcrossFormatChanges) {
  Format(1, 22050);
  std::vector<int16_t> mono(2205, 1000);  // 0.1 s
  sys::Write(fd_, mono.data(), mono.size() * 2);
  sys::Ioctl(fd_, oss::SNDCTL_DSP_SYNC, 0L);
  Format(2, 44100);
  std::vector<int16_t> stereo;
  for (int i = 0; i < 4410; ++i) stereo.insert(stereo.end(), {-2000, 3000});  // 0.1 s
  sys::Write(fd_, stereo.data(), stereo.size() * 2);
  sys::Ioctl(fd_, oss::SNDCTL_DSP_SYNC, 0L);

  std::string wav = testsupport::ReadFile(wavPath_);
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  uint32_t dataBytes;
  std::memcpy(&dataBytes, wav.data() + 40, 4);
  EXPECT_EQ(dataBytes, wav.size() - 44);
  std::vector<int16_t> v = WavValues(wav);
  ASSERT_NEAR(static_cast<double>(v.size()), 2 * 8820.0, 4) << "0.2 s of stereo pairs at 44100 Hz";
  // The mono part in both channels (after the first interpolated pair), then the stereo part.
  for (size_t i = 4; i < 2 * 4400; i += 2) {
    ASSERT_EQ(v[i], 1000) << i;
    ASSERT_EQ(v[i + 1], 1000) << i;
  }
  for (size_t i = 2 * 4420; i + 1 < v.size(); i += 2) {
    ASSERT_EQ(v[i], -2000) << i;
    ASSERT_EQ(v[i + 1], 3000) << i;
  }
}

}  // namespace
