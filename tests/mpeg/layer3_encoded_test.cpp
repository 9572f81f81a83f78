// Layer III at every sample rate: streams made at run time by an encoder from Debian (lame)
// and decoded both by the decoder and by an independent decoder (mpg123) used as a black box.
// The compliance streams cover only 44.1, 48 and 22.05 kHz; this covers the band tables of
// the other rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Three seconds of two tones and deterministic noise, stereo, 16-bit little-endian.
Bytes TestSignal(int rate) {
  Bytes raw;
  uint32_t noise = 1;
  for (int i = 0; i < 3 * rate; ++i) {
    noise = noise * 1103515245u + 12345u;
    const int jitter = static_cast<int>((noise >> 16) % 4001) - 2000;
    const int left = static_cast<int>(8000 * std::sin(2 * M_PI * 440 * i / rate) +
                                      4000 * std::sin(2 * M_PI * 3100 * i / rate)) + jitter;
    const int right = left * 3 / 4 - jitter / 2;
    for (int v : {left, right}) {
      raw.push_back(static_cast<uint8_t>(v & 0xFF));
      raw.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  return raw;
}

struct Encoding {
  const char* khz;  // lame's -s
  int rate;
  char mode;        // lame's -m: s stereo, j joint, m mono
  int kbps;
};

class Layer3Encoded : public ::testing::TestWithParam<Encoding> {};

TEST_P(Layer3Encoded, MatchesAnIndependentDecoder) {
  if (!HaveTool("lame") || !HaveTool("mpg123")) GTEST_SKIP() << "lame or mpg123 missing";
  const Encoding e = GetParam();
  const std::string tag = std::string(e.khz) + e.mode;
  const std::string raw = WriteTemp(tag + ".raw", TestSignal(e.rate));
  const std::string mp3 = raw + ".mp3", reference = raw + ".ref";
  // -t: no information frame ahead of the audio, which the reference would skip and we decode.
  const std::string encode = "lame --quiet -t -r --signed --bitwidth 16 --little-endian -s " +
                             std::string(e.khz) + " -m " + e.mode + " -b " + std::to_string(e.kbps) + " " +
                             raw + " " + mp3 + " 2>/dev/null";
  ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
  const std::string decode = "mpg123 -q --no-gapless -s " + mp3 + " > " + reference + " 2>/dev/null";
  ASSERT_EQ(std::system(decode.c_str()), 0) << decode;

  const Decoded decoded = DecodeFile(mp3);
  const Bytes ref = ReadFile(reference);
  std::remove(mp3.c_str());
  std::remove(reference.c_str());
  ASSERT_TRUE(decoded.opened);
  ASSERT_EQ(decoded.pcm.size(), ref.size() / 2);
  double squares = 0;
  int maxError = 0;
  for (size_t i = 0; i < decoded.pcm.size(); ++i) {
    const int error = std::abs(decoded.pcm[i] - static_cast<int16_t>(ref[2 * i] | (ref[2 * i + 1] << 8)));
    squares += static_cast<double>(error) * error;
    maxError = std::max(maxError, error);
  }
  const double rms = std::sqrt(squares / static_cast<double>(decoded.pcm.size()));
  std::printf("%6s kHz %c %3d kbit/s  RMS %.4f LSB  max %d LSB\n", e.khz, e.mode, e.kbps, rms, maxError);
  EXPECT_LT(rms, 16.0 / std::sqrt(12.0));
}

INSTANTIATE_TEST_SUITE_P(Rates, Layer3Encoded,
                         ::testing::Values(Encoding{"16", 16000, 'j', 32}, Encoding{"22.05", 22050, 'm', 40},
                                           Encoding{"24", 24000, 's', 64}, Encoding{"24", 24000, 'j', 48},
                                           Encoding{"32", 32000, 'j', 96}, Encoding{"32", 32000, 'm', 48},
                                           Encoding{"44.1", 44100, 'j', 128}, Encoding{"48", 48000, 's', 160}),
                         [](const auto& p) {
                           std::string name = std::string(p.param.khz) + "kHz_" + p.param.mode;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name + "_" + std::to_string(p.param.kbps);
                         });

}  // namespace
}  // namespace mpegtest
