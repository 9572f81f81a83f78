// Layer III conformance: the constant-bit-rate streams of the compliance set decoded through
// the public interface as the message player calls it, compared sample by sample with the
// reference output; and the streams whose format changes between frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mpeg/mpeg.h"
#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

constexpr double kLimitedAccuracyRms = 16.0 / 3.4641016151377544;  // 16 / sqrt(12)

struct Comparison {
  double rms;
  int maxError;
  size_t samples;
};

Comparison Compare(const Pcm& decoded, const Bytes& reference, size_t samples) {
  double squares = 0;
  int maxError = 0;
  for (size_t i = 0; i < samples; ++i) {
    const int16_t ref = static_cast<int16_t>(reference[2 * i] | (reference[2 * i + 1] << 8));
    const int error = std::abs(decoded[i] - ref);
    squares += static_cast<double>(error) * error;
    if (error > maxError) maxError = error;
  }
  return {std::sqrt(squares / static_cast<double>(samples)), maxError, samples};
}

class Layer3Conformance : public ::testing::TestWithParam<const char*> {};

// The reference and the decoder may differ in how many frames they give at the stream's ends
// (l3-si: the reference lacks the last frame; l3-hecommon: three frames change the emphasis
// and are skipped like any header unlike the first): the common samples are compared.
TEST_P(Layer3Conformance, DecodesWithinLimitedAccuracy) {
  const std::string dir = VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  const std::string name = GetParam();
  const Bytes reference = ReadFile(dir + "/" + name + ".pcm");
  const Decoded decoded = DecodeFile(dir + "/" + name + ".bit");
  ASSERT_TRUE(decoded.opened);
  const size_t samples = std::min(decoded.pcm.size(), reference.size() / 2);
  ASSERT_GE(samples, reference.size() / 2 * 9 / 10) << "too little decoded";
  const Comparison c = Compare(decoded.pcm, reference, samples);
  std::printf("%-12s samples %7zu of %7zu  RMS %.4f LSB  max %d LSB\n", name.c_str(), samples,
              reference.size() / 2, c.rms, c.maxError);
  RecordProperty("rms", std::to_string(c.rms));
  RecordProperty("max", c.maxError);
  EXPECT_LT(c.rms, kLimitedAccuracyRms);
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer3Conformance,
                         ::testing::Values("l3-compl", "l3-si", "l3-si_huff", "l3-hecommon", "l3-sin1k0db",
                                           "M2L3_noise"),
                         [](const auto& param) {
                           std::string name = param.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

struct HeaderScan {
  int bitrateIndex;
  long frameBytes;
};

// Frames of an MPEG-1 Layer III stream in file order, walked by their sizes.
std::vector<HeaderScan> ScanFrames(const Bytes& file) {
  static const int kRates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kHz[3] = {44100, 48000, 32000};
  std::vector<HeaderScan> frames;
  size_t at = 0;
  while (at + 4 <= file.size()) {
    if (file[at] != 0xFF || (file[at + 1] & 0xF0) != 0xF0) {
      ++at;
      continue;
    }
    const int index = file[at + 2] >> 4;
    const long size = 144000L * kRates[index] / kHz[(file[at + 2] >> 2) & 3] + ((file[at + 2] >> 1) & 1);
    if (size <= 0 || at + size > file.size()) break;
    frames.push_back({index, size});
    at += static_cast<size_t>(size);
  }
  return frames;
}

TEST(Layer3Streams, BitRateChangesDecodeOnlyTheFirstFramesRate) {
  const std::string dir = VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  const std::string path = dir + "/l3-he_44khz.bit";
  const std::vector<HeaderScan> frames = ScanFrames(ReadFile(path));
  ASSERT_FALSE(frames.empty());
  size_t sameRate = 0, leading = 0;
  for (const HeaderScan& f : frames) sameRate += f.bitrateIndex == frames[0].bitrateIndex;
  while (leading < frames.size() && frames[leading].bitrateIndex == frames[0].bitrateIndex) ++leading;
  ASSERT_LT(sameRate, frames.size()) << "the stream should change its bit rate";

  const Decoded decoded = DecodeFile(path);
  ASSERT_TRUE(decoded.opened);
  void* probe = NewMPEG(path.c_str(), 0, -1);
  const int channels = MPEGChannels(probe);
  DeleteMPEG(probe);
  EXPECT_EQ(decoded.blockBytes.size(), sameRate);
  // Until the first change the frames follow each other as in the reference.
  const Bytes reference = ReadFile(dir + "/l3-he_44khz.pcm");
  const size_t samples = std::min(leading * 1152 * channels, decoded.pcm.size());
  const Comparison c = Compare(decoded.pcm, reference, samples);
  std::printf("l3-he_44khz  %zu of %zu frames decoded; first %zu frames: RMS %.4f LSB  max %d LSB\n", sameRate,
              frames.size(), leading, c.rms, c.maxError);
  EXPECT_LT(c.rms, kLimitedAccuracyRms);
}

// No free-format header (bit-rate index 0) is accepted. The sliding search may still lock on
// a stray sync word inside the audio data (this stream has one, a Layer I header, at byte 43):
// whatever it finds there is not the stream's own Layer III.
TEST(Layer3Streams, FreeFormatHeadersAreNeverAccepted) {
  const std::string dir = VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  // Free format has no header the decoder accepts, and nothing in it that looks like one
  // may lock the decoder onto a stream that is not there.
  void* decoder = NewMPEG((dir + "/l3-he_free.bit").c_str(), 0, -1);
  EXPECT_EQ(decoder, nullptr) << "locked at byte " << MPEGPosition(decoder) << ", layer "
                              << MPEGLayer(decoder);
  DeleteMPEG(decoder);
}

TEST(Layer3Streams, ChannelModeChangesDecode) {
  const std::string dir = VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  const std::string path = dir + "/l3-he_mode.bit";
  const Decoded decoded = DecodeFile(path);
  ASSERT_TRUE(decoded.opened);
  EXPECT_EQ(decoded.blockBytes.size(), ScanFrames(ReadFile(path)).size());
  int64_t energy = 0;
  for (int16_t s : decoded.pcm) energy += std::abs(s);
  EXPECT_GT(energy, 0);
}

}  // namespace
}  // namespace mpegtest
