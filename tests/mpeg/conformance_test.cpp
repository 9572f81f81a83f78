// Conformance of Layers I and II: every constant-bit-rate stream of the compliance set decoded
// through the public interface, as the message player calls it, and compared sample by sample
// with the reference decoder's output. ISO limited accuracy asks for RMS < 16/sqrt(12) LSB.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

constexpr double kLimitedAccuracyRms = 16.0 / 3.4641016151377544;  // 16 / sqrt(12)

class LayerOneTwoConformance : public ::testing::TestWithParam<const char*> {};

TEST_P(LayerOneTwoConformance, DecodesWithinLimitedAccuracy) {
  const std::string dir = VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  const std::string name = GetParam();
  const std::string bitstream = dir + "/" + name + ".bit";
  const Bytes reference = ReadFile(dir + "/" + name + ".pcm");
  const Decoded decoded = DecodeFile(bitstream);
  ASSERT_TRUE(decoded.opened);
  ASSERT_FALSE(decoded.pcm.empty());
  // The reference runs on past the stream's last frame (padded to a round size); every sample
  // we produce has its counterpart.
  const size_t referenceSamples = reference.size() / 2;
  ASSERT_LE(decoded.pcm.size(), referenceSamples);
  // Every frame of the stream was decoded: the blocks add up to the whole file.
  EXPECT_EQ(decoded.blockBytes.size(), SplitFrames(bitstream).size());
  EXPECT_EQ(SplitFrames(bitstream).back().end, static_cast<long>(ReadFile(bitstream).size()));

  double squares = 0;
  int maxError = 0;
  for (size_t i = 0; i < decoded.pcm.size(); ++i) {
    const int16_t ref = static_cast<int16_t>(reference[2 * i] | (reference[2 * i + 1] << 8));
    const int error = std::abs(decoded.pcm[i] - ref);
    squares += static_cast<double>(error) * error;
    if (error > maxError) maxError = error;
  }
  const double rms = std::sqrt(squares / static_cast<double>(decoded.pcm.size()));
  std::printf("%-10s samples %7zu  RMS %.4f LSB  max %d LSB\n", name.c_str(), decoded.pcm.size(),
              rms, maxError);
  RecordProperty("rms", std::to_string(rms));
  RecordProperty("max", maxError);
  EXPECT_LT(rms, kLimitedAccuracyRms);
}

INSTANTIATE_TEST_SUITE_P(Streams, LayerOneTwoConformance,
                         ::testing::Values("l1-fl1", "l1-fl2", "l1-fl3", "l1-fl4", "l1-fl5",
                                           "l1-fl6", "l1-fl7", "l2-fl10", "l2-fl11", "l2-fl12",
                                           "l2-fl13", "l2-fl14", "l2-fl15", "l2-test32"),
                         [](const auto& param) {
                           std::string name = param.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace mpegtest
