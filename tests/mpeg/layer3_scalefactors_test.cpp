// Scale-factor reading: widths, scfsi reuse, block kinds and the half-rate partitions.
#include <gtest/gtest.h>

#include "layer3_test_util.h"
#include "mpeg/layer3_scalefactors.h"

namespace {

GranuleInfo Granule(int compress, bool shortBlocks = false, bool mixed = false) {
  GranuleInfo gi{};
  gi.scalefacCompress = compress;
  gi.windowSwitching = shortBlocks;
  gi.blockType = shortBlocks ? 2 : 0;
  gi.mixedBlock = mixed;
  gi.shortBlocks = shortBlocks;
  return gi;
}

TEST(Layer3ScaleFactors, LongBlocksOfGranule0) {
  // scalefacCompress 12: slen1 3, slen2 2.
  BitWriter w;
  for (int b = 0; b < 11; ++b) w.Put(b % 8, 3);
  for (int b = 11; b < 21; ++b) w.Put(b % 4, 2);
  ScaleFactors sf{};
  // Bands 21 and 22 have no bits in the stream; the 9s show that the reader clears them instead of
  // leaving old values.
  sf.longSf[21] = sf.longSf[22] = 9;
  int32_t pos = 0;
  const int32_t scfsi[4] = {1, 1, 1, 1};  // ignored in granule 0
  ReadScaleFactorBits(Granule(12), scfsi, 0, MainBits{w.bytes.data(), 8192, pos}, sf);
  EXPECT_EQ(pos, 11 * 3 + 10 * 2);
  for (int b = 0; b < 11; ++b) EXPECT_EQ(sf.longSf[b], b % 8);
  for (int b = 11; b < 21; ++b) EXPECT_EQ(sf.longSf[b], b % 4);
  EXPECT_EQ(sf.longSf[21], 0);
  EXPECT_EQ(sf.longSf[22], 0);
}

TEST(Layer3ScaleFactors, ScfsiKeepsGranule0Groups) {
  struct Case {
    int32_t scfsi[4];
    int32_t bits;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, 0},
      {{0, 1, 0, 1}, 6 * 4 + 5 * 3},  // groups 0-5 (slen1 4) and 11-15 (slen2 3)
      {{0, 0, 0, 0}, 11 * 4 + 10 * 3},
  };
  for (const Case& c : cases) {
    BitWriter w;
    for (int i = 0; i < 128; ++i) w.Put(1, 1);  // every field read is all ones
    ScaleFactors sf{};
    // Kept values start at 100, above the 15 that a 4-bit field can hold, so a reused band cannot
    // be mistaken for one that was read.
    for (int b = 0; b < 21; ++b) sf.longSf[b] = 100 + b;  // granule 0's values
    int32_t pos = 0;
    ReadScaleFactorBits(Granule(15), c.scfsi, 1, MainBits{w.bytes.data(), 8192, pos}, sf);
    EXPECT_EQ(pos, c.bits);
    // Group g covers bands first[g] up to first[g + 1] - 1. Groups 0 and 1 use slen1 and groups 2
    // and 3 use slen2, so all-ones fields read as 15 and 7.
    const int first[5] = {0, 6, 11, 16, 21};
    for (int g = 0; g < 4; ++g)
      for (int b = first[g]; b < first[g + 1]; ++b)
        EXPECT_EQ(sf.longSf[b], c.scfsi[g] ? 100 + b : (g < 2 ? 15 : 7)) << "band " << b;
  }
}

TEST(Layer3ScaleFactors, CompressZeroReadsNothing) {
  BitWriter w;
  w.Put(0xFFFF, 16);
  for (bool shortBlocks : {false, true}) {
    ScaleFactors sf;
    // A zero-width field still has to store 0. The 5s would survive if the reader skipped such
    // bands.
    for (int& v : sf.longSf) v = 5;
    for (auto& win : sf.shortSf)
      for (int& v : win) v = 5;
    int32_t pos = 0;
    const int32_t scfsi[4] = {};
    ReadScaleFactorBits(Granule(0, shortBlocks), scfsi, 0, MainBits{w.bytes.data(), 8192, pos}, sf);
    EXPECT_EQ(pos, 0);
    if (shortBlocks) {
      for (auto& win : sf.shortSf)
        for (int v : win) EXPECT_EQ(v, 0);
    } else {
      for (int v : sf.longSf) EXPECT_EQ(v, 0);
    }
  }
}

TEST(Layer3ScaleFactors, ShortAndMixedBlocksReadAllInGranule1) {
  // slen1 4, slen2 3 (compress 15). Short: 18 x 4 + 18 x 3 bits; mixed: 8 x 4 + 9 x 4 + 18 x 3.
  struct Case {
    bool mixed;
    int32_t bits;
  };
  for (Case c : {Case{false, 18 * 4 + 18 * 3}, Case{true, 8 * 4 + 9 * 4 + 18 * 3}}) {
    BitWriter w;
    int field = 0;
    if (c.mixed) {
      for (int b = 0; b < 8; ++b) w.Put(field++ % 16, 4);
    }
    // In a mixed granule eight long bands replace short bands 0..2, so the short part starts at
    // band 3. Fields run band by band with the three windows inside each band. That gives 32 + 36
    // + 54 = 122 bits, against 126 for a pure short granule.
    for (int b = c.mixed ? 3 : 0; b < 6; ++b)
      for (int win = 0; win < 3; ++win) w.Put((b * 3 + win) % 16, 4);
    for (int b = 6; b < 12; ++b)
      for (int win = 0; win < 3; ++win) w.Put((b + win) % 8, 3);
    ScaleFactors sf{};
    // Short band 12 is never transmitted, so this 3 must be overwritten with 0.
    sf.shortSf[1][12] = 3;
    int32_t pos = 0;
    // Every reuse flag is set in granule 1, yet the full bit count is expected: short and mixed
    // granules ignore scfsi.
    const int32_t scfsi[4] = {1, 1, 1, 1};
    ReadScaleFactorBits(Granule(15, true, c.mixed), scfsi, 1, MainBits{w.bytes.data(), 8192, pos}, sf);
    EXPECT_EQ(pos, c.bits);
    if (c.mixed) {
      for (int b = 0; b < 8; ++b) EXPECT_EQ(sf.longSf[b], b);
    }
    EXPECT_EQ(sf.shortSf[2][5], 17 % 16);
    EXPECT_EQ(sf.shortSf[1][11], 12 % 8);
    EXPECT_EQ(sf.shortSf[1][12], 0);
  }
}

// Half rates: widths and partitions chosen by scalefacCompress and the intensity channel.
TEST(Layer3ScaleFactors, HalfRatePartitions) {
  // Each case gives four partitions, with slen as the field width and counts as the number of
  // fields. Counts add up to 21 for long granules, 36 for short (12 bands x 3 windows) and 33 for
  // mixed (6 long bands + 9 x 3). For example, compress 511 leaves 11 above 500, and 11/3 = 3 and
  // 11%3 = 2 are the widths; preflag becomes 1.
  struct Case {
    int compress;
    bool intensity;
    bool shortBlocks, mixed;
    int32_t slen[4];
    int32_t counts[4];
    int32_t preflag;
  };
  const Case cases[] = {
      {0, false, false, false, {0, 0, 0, 0}, {6, 5, 5, 5}, 0},
      {399, false, false, false, {4, 4, 3, 3}, {6, 5, 5, 5}, 0},   // 399/16 = 24: 4, 4; 15: 3, 3
      {431, false, true, false, {1, 2, 3, 0}, {9, 9, 12, 6}, 0},   // y 31: 7/5 = 1, 7%5 = 2, 3
      {500, false, false, false, {0, 0, 0, 0}, {11, 10, 0, 0}, 1},
      {511, false, true, true, {3, 2, 0, 0}, {15, 18, 0, 0}, 1},
      {2 * 179 + 1, true, false, false, {4, 5, 5, 0}, {7, 7, 7, 0}, 0},  // x 179
      {2 * 243, true, true, true, {3, 3, 3, 0}, {6, 12, 9, 6}, 0},      // y 63
      {2 * 255, true, true, false, {3, 2, 0, 0}, {15, 12, 9, 0}, 0},    // y 11
  };
  for (const Case& c : cases) {
    BitWriter w;
    int32_t values[45] = {};
    int n = 0;
    for (int part = 0; part < 4; ++part)
      for (int i = 0; i < c.counts[part]; ++i) {
        // The step of 7 is odd, so neighbouring fields of one width always differ and a shifted
        // read shows up. Width 4 starts 1, 8, 15, 6. A zero-width partition writes no bits but
        // still records zeros, which the reader must produce.
        int32_t v = c.slen[part] ? (n * 7 + 1) % (1 << c.slen[part]) : 0;
        values[n++] = v;
        w.Put(v, c.slen[part]);
      }
    GranuleInfo gi = Granule(c.compress, c.shortBlocks, c.mixed);
    // Starting from the opposite value proves that the reader sets preflag itself, both to 1 and
    // to 0.
    gi.preflag = 1 - c.preflag;
    ScaleFactors sf{};
    int32_t pos = 0;
    ReadScaleFactorBitsLsf(gi, c.intensity, MainBits{w.bytes.data(), 8192, pos}, sf);
    SCOPED_TRACE(c.compress);
    EXPECT_EQ(pos, w.pos);
    EXPECT_EQ(gi.preflag, c.preflag);
    // Partition borders need not fall on band borders, so the check walks the values as one flat
    // sequence in the order they were written.
    int next = 0;
    if (!c.shortBlocks) {
      for (int b = 0; b < 21; ++b) EXPECT_EQ(sf.longSf[b], values[next++]) << b;
      continue;
    }
    if (c.mixed) {
      // At half rate the long part of a mixed granule has six bands, not the eight of the
      // full-rate reader; the short part still starts at band 3.
      for (int b = 0; b < 6; ++b) EXPECT_EQ(sf.longSf[b], values[next++]) << b;
    }
    for (int b = c.mixed ? 3 : 0; b < 12; ++b)
      for (int win = 0; win < 3; ++win) EXPECT_EQ(sf.shortSf[win][b], values[next++]) << b;
    for (int win = 0; win < 3; ++win) EXPECT_EQ(sf.shortSf[win][12], 0);
  }
}

}  // namespace
