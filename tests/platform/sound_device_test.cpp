// The simulated sound device used directly, as the program's output thread uses it: the
// buffer that drains on the simulated clock, sync, and the WAV file of what played.
#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/oss.h"
#include "platform/sim/sound.h"
#include "platform/sys.h"
#include "recorded_sound.h"
#include "simulated_sound.h"

namespace {

// The recording's frame at the device's present.
size_t HeardFrame() {
  return static_cast<size_t>(sim::DspCaptured().heardMicros * 44100 / 1000000);
}

class SoundDeviceModel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string device = testsupport::MakeDeviceFolder(65536);
    wavPath_ = device + "/../played.wav";
    sim::Config config;
    config.deviceDir = device;
    config.wavPath = wavPath_;
    config.speed = Speed();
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
  // Simulated seconds per real second.
  virtual double Speed() const { return 10; }
  std::string wavPath_;
  int fd_ = -1;
};

// What is recorded, on the real clock: a fast clock turns a loaded PC's late wake-ups into
// underruns, which are heard (and recorded) as silence.
class SoundDeviceRecording : public SoundDeviceModel {
 protected:
  double Speed() const override { return 1; }
};

TEST_F(SoundDeviceRecording, BufferOfEightFragmentsBlocksWritesAndSyncPlaysItOut) {
  Format(1, 22050);
  EXPECT_EQ(FreeBytes(), 4096);
  std::vector<int16_t> second(22050, 100);
  int64_t before = sys::NowMicros();
  ASSERT_EQ(sys::Write(fd_, second.data(), second.size() * 2), 44100);
  // Everything but the last buffer-full has played before the write returns.
  int64_t returned = sys::NowMicros();
  EXPECT_GE(returned - before, (44100 - 4096) * 1000000LL / 44100);
  // The buffer was full when the write returned; what drained since (a loaded or emulated PC
  // may be slow to ask) is allowed for.
  int free = FreeBytes();
  int64_t drainedSince = (sys::NowMicros() - returned) * 44100 / 1000000;
  EXPECT_LT(free, 1024 + drainedSince);
  ASSERT_EQ(sys::Ioctl(fd_, oss::SNDCTL_DSP_SYNC, 0L), 0);
  EXPECT_GE(sys::NowMicros() - before, 1000000);
  EXPECT_EQ(FreeBytes(), 4096);
  sim::DspCapture c = sim::DspCaptured();
  EXPECT_EQ(c.values.size(), 22050u);
  EXPECT_EQ(c.underruns, 0);
}

TEST_F(SoundDeviceRecording, WavHoldsEverythingAt44100StereoAcrossFormatChanges) {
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
  uint32_t dataBytes;
  std::memcpy(&dataBytes, wav.data() + 40, 4);
  EXPECT_EQ(dataBytes, wav.size() - 44);
  testsupport::RecordedSound heard = testsupport::ParseRecording(wav);
  EXPECT_TRUE(heard.floatStereo44100);
  const size_t end = HeardFrame();
  if (sim::DspCaptured().underruns > 0) {
    // A loaded PC let the buffer run dry: that silence is heard too, in between.
    EXPECT_GE(heard.Frames(), 8820u) << "0.2 s of stereo pairs at 44100 Hz, and silence";
    return;
  }
  // The first sound's filter rings a few milliseconds before it: the device's time starts there.
  ASSERT_GE(end, 8820u);
  const size_t start = end - 8820;
  EXPECT_LT(start, 44100u / 10);
  ASSERT_GE(heard.Frames(), end) << "0.2 s of stereo pairs at 44100 Hz, after the lead";
  // The mono part in both channels, then the stereo part. The resampler's filter rings for a
  // few milliseconds where the sound at 22050 Hz starts and ends.
  constexpr size_t kFilterEdge = 44100 / 100;
  for (size_t k = start + kFilterEdge; k < start + 4410 - kFilterEdge; ++k) {
    ASSERT_NEAR(heard.left[k], 1000, 0.5) << k;
    ASSERT_NEAR(heard.right[k], 1000, 0.5) << k;
  }
  for (size_t k = start + 4410 + kFilterEdge; k < end; ++k) {
    ASSERT_NEAR(heard.left[k], -2000, 0.5) << k;
    ASSERT_NEAR(heard.right[k], 3000, 0.5) << k;
  }
}

// A write blocked on a full buffer whose thread wakes late (here: held behind the device's lock
// for a simulated second) finds the buffer run dry: the listener heard that silence, so it is an
// underrun in the log and silence in the recording, which keeps the recording on the device's
// clock.
TEST_F(SoundDeviceModel, BlockedWriteThatWakesLateAfterTheBufferRanDryCountsAnUnderrun) {
  Format(1, 22050);
  constexpr int kHeldRealMicros = 100000;  // a simulated second at speed 10
  std::vector<int16_t> second(22050, 100);
  std::thread late([] {
    ::usleep(30000);  // the write below is blocked on the full buffer by then
    sim::HoldSoundDevice();
    ::usleep(kHeldRealMicros);
    sim::ReleaseSoundDevice();
  });
  ASSERT_EQ(sys::Write(fd_, second.data(), second.size() * 2), 44100);
  late.join();
  ASSERT_EQ(sys::Ioctl(fd_, oss::SNDCTL_DSP_SYNC, 0L), 0);
  sim::DspCapture c = sim::DspCaptured();
  EXPECT_GE(c.underruns, 1);
  size_t frames = testsupport::ReadRecording(wavPath_).Frames();
  EXPECT_GE(frames, 44100u + 44100u * 8 / 10)
      << "a second of sound and most of a second of silence";
}

#ifdef UPDATER_BAND_LIMITED_RECORDING
// Level of `frequency` in one channel of interleaved stereo at 44100 Hz (Goertzel over a
// Hann window), as an amplitude.
double LevelAt(const std::vector<double>& channel, size_t first, size_t frames, double frequency) {
  const double kPi = std::acos(-1.0);
  double coefficient = 2 * std::cos(2 * kPi * frequency / 44100);
  double s1 = 0, s2 = 0, window = 0;
  for (size_t n = 0; n < frames; ++n) {
    double hann =
        0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(n) / static_cast<double>(frames));
    window += hann;
    double s0 = hann * channel[first + n] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / window;
}

// A tone played at a rate below the recording's: the recording must not hold the images of
// the device's band (a resampler that repeats or interpolates samples leaves them 20 to 30 dB
// down), and the whole tone must be in the file once the device has synced.
TEST_F(SoundDeviceRecording, RecordingOfALowerRateHasNoImagesAboveItsBand) {
  struct Case {
    int rate;
    int channels;
    double tone;      // Hz
    double bandEdge;  // Hz; images lie above
  };
  const Case cases[] = {{22050, 1, 5000, 12000}, {24000, 2, 7000, 13000}, {32000, 2, 9000, 17000}};
  constexpr double kLeastImageDb = 60;
  constexpr int kToneMillis = 400;
  constexpr size_t kEdgeFrames = 44100 / 20;  // the resampler's rings at the ends, left out
  const double kPi = std::acos(-1.0);
  for (const Case& test : cases) {
    Format(test.channels, test.rate);
    size_t frames = static_cast<size_t>(test.rate) * kToneMillis / 1000;
    std::vector<int16_t> tone;
    for (size_t n = 0; n < frames; ++n)
      for (int c = 0; c < test.channels; ++c)
        tone.push_back(static_cast<int16_t>(std::lround(
            16000 * std::sin(2 * kPi * test.tone * static_cast<double>(n) / test.rate))));
    int underrunsBefore = sim::DspCaptured().underruns;
    const size_t before = HeardFrame();
    ASSERT_EQ(sys::Write(fd_, tone.data(), tone.size() * 2), static_cast<ssize_t>(tone.size() * 2));
    ASSERT_EQ(sys::Ioctl(fd_, oss::SNDCTL_DSP_SYNC, 0L), 0);

    std::vector<double> v = testsupport::ReadRecording(wavPath_).left;
    const size_t end = HeardFrame(), toneFrames = 44100 * kToneMillis / 1000;
    ASSERT_GE(v.size(), end);
    ASSERT_GE(end, before + toneFrames) << "the whole tone after the sync";
    // Only the tone, but for the lead of the recording's first filter; a loaded PC may have let
    // the buffer run dry in between, which adds the silence heard.
    bool ranDry = sim::DspCaptured().underruns != underrunsBefore;
    if (!ranDry)
      EXPECT_LE(end - before, toneFrames + (before == 0 ? 44100 / 10 : 0)) << "only the tone";
    const size_t start = ranDry ? before : end - toneFrames;  // where the tone starts
    const size_t heard = end - start;
    ASSERT_GT(heard, 2 * kEdgeFrames);
    size_t first = start + kEdgeFrames, count = heard - 2 * kEdgeFrames;
    double toneLevel = LevelAt(v, first, count, test.tone);
    double worst = 0, worstAt = 0;
    for (double f = test.bandEdge; f < 22050; f += 25) {
      double level = LevelAt(v, first, count, f);
      if (level > worst) worst = level, worstAt = f;
    }
    double imageDb = 20 * std::log10(toneLevel / std::max(worst, 1e-9));
    std::printf(
        "%d Hz %s, %.0f Hz tone: strongest image above %.0f Hz is %.1f dB down (at %.0f Hz)\n",
        test.rate, test.channels == 1 ? "mono" : "stereo", test.tone, test.bandEdge, imageDb,
        worstAt);
    if (!ranDry) EXPECT_NEAR(toneLevel, 16000, 400) << test.rate;
    EXPECT_GE(imageDb, kLeastImageDb) << test.rate << " Hz";
  }
}

#endif  // UPDATER_BAND_LIMITED_RECORDING

}  // namespace
