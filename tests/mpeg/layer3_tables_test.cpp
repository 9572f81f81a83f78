// The constant tables against the figures they are known by, and the formula tables against
// their formulas.
#include <gtest/gtest.h>

#include <cmath>

#include "mpeg/layer3_requantize.h"
#include "mpeg/layer3_tables.h"

namespace {

TEST(Layer3Tables, QuarterPowers) {
  // The factors stop at r = 3 because 2^(4/4) in Q30 would be 2^31, one more than an int32_t can
  // hold.
  const int32_t expected[4] = {1073741824, 1276901416, 1518500249, 1805811301};  // 2^(r/4), Q30
  for (int r = 0; r < 4; ++r) EXPECT_EQ(QuarterPowerTable[r], expected[r]) << r;
}

TEST(Layer3Tables, PowerTableIsSignedFourThirds) {
  // The table is filled at run time, so it has to be built before the first read.
  BuildPowerTable();
  EXPECT_EQ(PowerTable[0], 0);
  EXPECT_EQ(PowerTable[1], 8192);
  EXPECT_EQ(PowerTable[2], 20642);
  EXPECT_EQ(PowerTable[8], 131072);
  EXPECT_EQ(PowerTable[8191], 1352609743);
  for (int i = 1; i < 8192; ++i) {
    // The table is read with negative indexes down to -8191, so a signed quantised value can serve
    // as the index directly.
    ASSERT_EQ(PowerTable[-i], -PowerTable[i]) << i;
    // Entries are i^(4/3) in Q13, cut off: 2 gives 2.5198 * 8192 = 20642. The tolerance of 1
    // allows for a pow result just below a whole number, which floor would drop by one.
    ASSERT_NEAR(PowerTable[i], std::floor(std::pow(i, 4.0 / 3.0) * 8192), 1.0) << i;
  }
}

TEST(Layer3Tables, ImdctWindowAndConstants) {
  EXPECT_EQ(ImdctWindow[0][0], 541609);
  EXPECT_EQ(ImdctWindow[0][1], 1798624);
  EXPECT_EQ(ImdctWindow[0][2], 3379170);
  EXPECT_EQ(ImdctWindow[0][4], 8388608);  // exactly 1/2
  // The entries carry a division by a cosine as well as the window, so they can exceed 1.0: entry
  // i is 0.5 * sin((2i + 1) * 2.5°) / cos((2i + 19) * 2.5°). For i = 8 that is about 7.74, and
  // from i = 9 the cosine is past 90° and the sign turns negative.
  EXPECT_EQ(ImdctWindow[0][8], 129925286);
  EXPECT_EQ(ImdctWindow[0][9], -141788570);
  EXPECT_EQ(ImdctWindow[0][35], -496293);
  EXPECT_EQ(ImdctWindow[2][0], 1798624);
  EXPECT_EQ(ImdctWindow[2][1], 8388608);
  EXPECT_EQ(ImdctWindow[2][2], 39123649);
  EXPECT_EQ(ImdctWindow[2][3], -50986932);
  EXPECT_EQ(ImdctWindow[2][11], -1380132);
  // A short window has 12 entries; the rest of its row stays zero.
  for (int i = 12; i < 36; ++i) EXPECT_EQ(ImdctWindow[2][i], 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ImdctWindow[3][i], 0);
  for (int i = 30; i < 36; ++i) EXPECT_EQ(ImdctWindow[1][i], 0);
  // Start and stop windows share the normal window's rising and falling halves.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(ImdctWindow[1][i], ImdctWindow[0][i]);
  for (int i = 18; i < 36; ++i) EXPECT_EQ(ImdctWindow[3][i], ImdctWindow[0][i]);

  // Entry k is cos(k * 10°) in Q24, so entry 6 is one half.
  EXPECT_EQ(ImdctCos[1], 16522332);
  EXPECT_EQ(ImdctCos[3], 14529495);
  EXPECT_EQ(ImdctCos[6], 8388608);
  EXPECT_EQ(ImdctCos[8], 2913332);
  // These are 0.5 / cos((2i + 1) * 5°), and for the 12-point transform 0.5 / cos((2i + 1) * 15°).
  // Both reach 45° at their middle entry and so share 11863283, cut off rather than rounded up.
  EXPECT_EQ(ImdctT36[0], 8420651);
  EXPECT_EQ(ImdctT36[4], 11863283);
  EXPECT_EQ(ImdctT36[8], 96248482);
  EXPECT_EQ(ImdctT12[0], 8684526);
  EXPECT_EQ(ImdctT12[1], 11863283);
  EXPECT_EQ(ImdctT12[2], 32411092);
}

TEST(Layer3Tables, IntensityTables) {
  // With r = tan(p * 15°) the factors are r / (1 + r) and 1 / (1 + r): p = 3 gives r = 1 and two
  // halves. The tangent repeats after 12 steps, so rows 12..15 equal rows 0..3.
  const int32_t expected[16][2] = {
      {0, 16777216},         {3545442, 13231773},   {6140887, 10636328},    {8388608, 8388608},
      {10636328, 6140887},   {13231773, 3545442},   {16777215, 0},          {22918103, -6140887},
      {39695319, -22918103}, {16777216, -16777216}, {-22918103, 39695319}, {-6140887, 22918103},
      {0, 16777216},         {3545442, 13231773},   {6140887, 10636328},    {8388608, 8388608},
  };
  for (int p = 0; p < 16; ++p) {
    EXPECT_EQ(IntensityTable[p][0], expected[p][0]) << p;
    EXPECT_EQ(IntensityTable[p][1], expected[p][1]) << p;
  }
  struct Case {
    int scale, p;
    int32_t left, right;
  };
  // Position 63 is 32 steps down on the left: 2^-8 or 65536 at scale 0, 2^-16 or 256 at scale 1.
  const Case cases[] = {
      {0, 0, 16777216, 16777216}, {0, 1, 14107900, 16777216}, {0, 2, 16777216, 14107900},
      {0, 63, 65536, 16777216},   {1, 1, 11863283, 16777216}, {1, 63, 256, 16777216},
      {1, 0, 16777216, 16777216}, {1, 4, 16777216, 8388608},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntensityTableLsf[c.scale][c.p][0], c.left) << c.scale << " " << c.p;
    EXPECT_EQ(IntensityTableLsf[c.scale][c.p][1], c.right) << c.scale << " " << c.p;
  }
}

TEST(Layer3Tables, AliasCoefficients) {
  // Each pair satisfies cs^2 + ca^2 = 1 and ca / cs is the alias coefficient, -0.6 for the first
  // pair.
  const int32_t cs[8] = {14386343, 14793175, 15932124, 16497281, 16702017, 16763132, 16775524, 16777101};
  const int32_t ca[8] = {-8631806, -7914349, -5257601, -3051997, -1586691, -687288, -238212, -62075};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(AliasCs[i], cs[i]) << i;
    EXPECT_EQ(AliasCa[i], ca[i]) << i;
  }
}

TEST(Layer3Tables, BandTablesEndOnTheGranule) {
  for (const auto& version : SfBandTable)
    for (const SfBands& bands : version) {
      EXPECT_EQ(bands.longStart[22], 576);
      // Three windows of 192 lines make up the 576 of a granule.
      EXPECT_EQ(bands.shortStart[13], 192);
      // Big values are coded in pairs of lines, so a region that ends at a band start needs an
      // even line.
      for (int b = 0; b < 22; ++b) EXPECT_EQ(bands.longStart[b] % 2, 0);
      EXPECT_EQ(3 * bands.shortStart[3], 36);  // mixed blocks switch at line 36 at every rate
    }
  EXPECT_EQ(SfBandTable[0][0].longStart[8], 36);
  EXPECT_EQ(SfBandTable[1][0].longStart[6], 36);
  // 24 kHz long band 17 is 54 lines wide, band 18 62: band 18 starts at line 332.
  EXPECT_EQ(SfBandTable[1][1].longStart[18], 332);
}

}  // namespace
