// Requantisation: gain, scale factors, preflag, scalefacScale and subblock gains.
#include <gtest/gtest.h>

#include <cmath>

#include "mpeg/layer3_requantize.h"
#include "mpeg/layer3_tables.h"

namespace {

struct Fixture {
  GranuleInfo gi{};
  ScaleFactors sf{};
  int32_t quantized[576] = {};
  int32_t out[576] = {};
  const SfBands* bands = &SfBandTable[0][0];

  Fixture() {
    BuildPowerTable();
    gi.globalGain = 210;
  }
  void Run() { RequantizeLines(gi, sf, *bands, quantized, out); }
  void Fill(int32_t q) {
    for (int32_t& v : quantized) v = q;
  }
};

TEST(Layer3Requantize, UnitGainGivesFourThirdsPower) {
  Fixture f;
  f.quantized[0] = 1;
  f.quantized[1] = 8;
  f.quantized[2] = -8;
  f.quantized[575] = 1;  // band 21: no scale factor
  f.Run();
  EXPECT_EQ(f.out[0], 16777216);
  EXPECT_EQ(f.out[1], 268435456);  // 8^(4/3) = 16
  EXPECT_EQ(f.out[2], -f.out[1]);
  EXPECT_EQ(f.out[575], 16777216);
  EXPECT_EQ(f.out[3], 0);
}

TEST(Layer3Requantize, ScaleFactorsPreflagAndScale) {
  struct Case {
    int scalefacScale, preflag, sf;
    int band;
    int32_t expected;  // of a line with quantized value 1
  };
  const Case cases[] = {
      {0, 0, 1, 3, 11863283},   // 2^-1/2
      {1, 0, 1, 3, 8388608},    // scalefacScale doubles: 2^-1
      {0, 1, 0, 10, 16777216},  // pretab is 0 below band 11
      {0, 1, 0, 11, 11863283},  // pretab 1
      {0, 1, 0, 17, 5931641},   // pretab 3: 2^-3/2
      {1, 1, 0, 15, 4194304},   // pretab 2, doubled: 2^-2
      {0, 1, 0, 21, 16777216},  // band 21 untouched
      {1, 1, 15, 17, 64},       // (15 + 3) x 2 = 36: 2^-18
  };
  for (const Case& c : cases) {
    Fixture f;
    f.Fill(1);
    f.gi.scalefacScale = c.scalefacScale;
    f.gi.preflag = c.preflag;
    for (int& v : f.sf.longSf) v = c.sf;
    f.sf.longSf[21] = f.sf.longSf[22] = 0;
    f.Run();
    int32_t line = f.bands->longStart[c.band];
    EXPECT_EQ(f.out[line], c.expected) << c.scalefacScale << " " << c.preflag << " band " << c.band;
  }
}

TEST(Layer3Requantize, SubblockGainOfOneWindow) {
  Fixture f;
  f.Fill(1);
  f.gi.shortBlocks = 1;
  f.gi.windowSwitching = 1;
  f.gi.blockType = 2;
  f.gi.subblockGain[2] = 1;
  f.Run();
  // Band 0 of 44.1 kHz is 4 lines per window: lines 0-3 window 0, 4-7 window 1, 8-11 window 2.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.out[i], 16777216) << i;
  for (int i = 8; i < 12; ++i) EXPECT_EQ(f.out[i], 4194304) << i;
  EXPECT_EQ(f.out[575], 4194304);  // last line: band 12, window 2
}

TEST(Layer3Requantize, MixedBlocksSwitchAtLine36) {
  for (int lsf = 0; lsf < 2; ++lsf) {
    Fixture f;
    f.bands = &SfBandTable[lsf][0];
    f.Fill(1);
    f.gi.shortBlocks = 1;
    f.gi.windowSwitching = 1;
    f.gi.blockType = 2;
    f.gi.mixedBlock = 1;
    for (int& v : f.sf.longSf) v = 2;          // 2^-1 on the long part
    for (auto& w : f.sf.shortSf) w[3] = 4;     // 2^-2 on short band 3
    f.sf.shortSf[1][3] = 6;                    // 2^-3 on its window 1
    f.Run();
    SCOPED_TRACE(lsf);
    EXPECT_EQ(f.out[0], 8388608);
    EXPECT_EQ(f.out[35], 8388608);
    int32_t width = f.bands->shortStart[4] - f.bands->shortStart[3];
    EXPECT_EQ(f.out[36], 4194304);
    EXPECT_EQ(f.out[36 + width], 2097152);
    EXPECT_EQ(f.out[36 + 2 * width], 4194304);
  }
}

double Expected(int q, int gainQuarters, double scaleHalves) {
  return (q < 0 ? -1 : 1) * std::pow(std::abs(q), 4.0 / 3.0) * std::pow(2.0, gainQuarters / 4.0) *
         std::pow(2.0, -scaleHalves / 2.0) * 16777216.0;
}

// Within the Q13 power table's truncation, every factor keeps its precision however small it is: a global gain far below 210 with
// large quantized values (as loud escapes at a low gain) must not lose the signal, and a
// gain of 156 must not be off by its rounding to a few bits.
TEST(Layer3Requantize, SmallFactorsKeepTheirPrecision) {
  for (int gain : {100, 133, 150, 155, 156, 190, 210, 240}) {
    Fixture f;
    for (int i = 0; i < 576; ++i) f.quantized[i] = i % 2 ? 8191 - i : (i % 23) - 11;
    f.gi.globalGain = gain;
    f.gi.scalefacScale = 1;
    f.gi.preflag = 1;
    for (int b = 0; b < 21; ++b) f.sf.longSf[b] = b % 4;
    f.Run();
    for (int b = 0; b < 22; ++b)
      for (int i = f.bands->longStart[b]; i < f.bands->longStart[b + 1]; ++i) {
        double exact = Expected(f.quantized[i], gain - 210, 2.0 * (f.sf.longSf[b] + Pretab[b]));
        if (std::abs(exact) >= 2147483648.0) continue;  // beyond 32 bits: wraps, as any product
        ASSERT_NEAR(f.out[i], exact, 1.0 + std::abs(exact) * 5e-5) << "gain " << gain << " line " << i;
      }
  }
}

TEST(Layer3Requantize, ShortAndMixedBlocksMatchTheFormula) {
  for (int mixed = 0; mixed < 2; ++mixed) {
    Fixture f;
    for (int i = 0; i < 576; ++i) f.quantized[i] = (i * 37) % 401 - 200;
    f.gi.globalGain = 170;
    f.gi.shortBlocks = 1;
    f.gi.windowSwitching = 1;
    f.gi.blockType = 2;
    f.gi.mixedBlock = mixed;
    f.gi.subblockGain[0] = 0;
    f.gi.subblockGain[1] = 3;
    f.gi.subblockGain[2] = 7;
    for (int b = 0; b < 8; ++b) f.sf.longSf[b] = 15 - b;
    for (int w = 0; w < 3; ++w)
      for (int b = 0; b < 12; ++b) f.sf.shortSf[w][b] = (b + w) % 16;
    f.Run();
    const SfBands& s = *f.bands;
    for (int i = 0; i < 576; ++i) {
      double halves;
      if (mixed && i < 36) {
        int b = 0;
        while (f.bands->longStart[b + 1] <= i) ++b;
        halves = f.sf.longSf[b];
      } else {
        int b = 0;
        while (3 * s.shortStart[b + 1] <= i) ++b;
        int w = (i - 3 * s.shortStart[b]) / (s.shortStart[b + 1] - s.shortStart[b]);
        halves = 4.0 * f.gi.subblockGain[w] + f.sf.shortSf[w][b];
      }
      double exact = Expected(f.quantized[i], 170 - 210, halves);
      ASSERT_NEAR(f.out[i], exact, 1.0 + std::abs(exact) * 5e-5) << "mixed " << mixed << " line " << i;
    }
  }
}

}  // namespace
