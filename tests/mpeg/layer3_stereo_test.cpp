// Mid/side and intensity stereo, short-block reordering and alias reduction.
#include <gtest/gtest.h>

#include <vector>

#include "mpeg/layer3_reorder.h"
#include "mpeg/layer3_stereo.h"
#include "mpeg/layer3_tables.h"

namespace {

// The defaults select joint stereo (mode 1), MPEG-1 and the 44.1 kHz bands. params points at block
// and positions of this same object, so a copied fixture would still read the original's fields.
struct StereoFixture {
  GranuleInfo block{};
  ScaleFactors positions{};
  int32_t spectrum[2][576] = {};
  StereoWork work;
  StereoParams params{1, 0, 0, &block, &positions, &SfBandTable[0][0]};

  void Run() { StereoProcessLines(params, spectrum, work); }
  // Fills the long and the short positions alike, so a test gets position p whichever block type
  // it sets up.
  void SetPositions(int32_t p) {
    for (int& v : positions.longSf) v = p;
    for (auto& w : positions.shortSf)
      for (int& v : w) v = p;
  }
  void ShortBlock(bool mixed) {
    block.windowSwitching = 1;
    block.blockType = 2;
    block.shortBlocks = 1;
    block.mixedBlock = mixed;
  }
};

TEST(Layer3Stereo, MidSide) {
  StereoFixture f;
  f.params.modeExtension = 2;
  // Lines are in Q24, so 16777216 is 1.0 and 11863284 is 1/sqrt(2) rounded up.
  f.spectrum[0][0] = 16777216;  // m = 1, s = 0
  f.spectrum[0][1] = 1000;
  f.spectrum[1][1] = 3000;
  f.Run();
  EXPECT_EQ(f.spectrum[0][0], 11863284);
  EXPECT_EQ(f.spectrum[1][0], 11863284);
  // Sum and difference of 1000 and 3000 are scaled by 1/sqrt(2) and shifted down, which rounds
  // towards minus infinity: 4000 gives 2828 and -2000 gives -1415, not -1414.
  EXPECT_EQ(f.spectrum[0][1], static_cast<int32_t>((4000LL * 11863284) >> 24));
  EXPECT_EQ(f.spectrum[1][1], static_cast<int32_t>((-2000LL * 11863284) >> 24));
}

TEST(Layer3Stereo, OnlyJointStereoChangesLines) {
  for (int mode : {0, 2, 3})
    for (int ext = 0; ext < 4; ++ext) {
      StereoFixture f;
      f.params.mode = mode;
      f.params.modeExtension = ext;
      f.spectrum[0][5] = 123456;
      f.spectrum[1][7] = -654321;
      f.Run();
      EXPECT_EQ(f.spectrum[0][5], 123456);
      EXPECT_EQ(f.spectrum[1][7], -654321);
    }
}

TEST(Layer3Stereo, IntensityLongBlocksAboveChannel1Content) {
  struct Case {
    int32_t lastRight;  // last non-zero line of channel 1, -1 for none
    int firstBand;      // first band with intensity
  };
  // 44.1 kHz long band starts: 0 4 8 12 ... ; an all-zero channel 1 still keeps band 0.
  for (Case c : {Case{-1, 1}, Case{5, 2}, Case{8, 3}, Case{300, 20}, Case{400, 22}}) {
    StereoFixture f;
    f.params.modeExtension = 1;
    f.SetPositions(6);  // all to the left
    for (int i = 0; i < 576; ++i) f.spectrum[0][i] = 1 << 20;
    if (c.lastRight >= 0) f.spectrum[1][c.lastRight] = 5;
    f.Run();
    int32_t firstLine = SfBandTable[0][0].longStart[c.firstBand];
    SCOPED_TRACE(c.lastRight);
    for (int i = 0; i < firstLine; ++i) {
      ASSERT_EQ(f.spectrum[0][i], 1 << 20) << i;
      ASSERT_EQ(f.spectrum[1][i], i == c.lastRight ? 5 : 0) << i;
    }
    for (int i = firstLine; i < 576; ++i) {
      // The left factor at position 6 is 16777215, just under 1.0, so 1048576 becomes 1048575.
      // That one step tells a treated line from an untouched one.
      ASSERT_EQ(f.spectrum[0][i], ((1LL << 20) * 16777215) >> 24) << i;
      ASSERT_EQ(f.spectrum[1][i], 0) << i;
    }
  }
}

TEST(Layer3Stereo, IntensityPositions) {
  struct Case {
    int lsf, scale, p;
    int32_t left, right;  // of a channel-0 value of 1.0
  };
  // With lsf 0 the position gives a pair of factors that add up to about 1.0. With lsf 1 an odd
  // position lowers the left channel and an even one the right, in steps of 2^(-1/4) at scale 0
  // and 2^(-1/2) at scale 1; position 2 at scale 1 is one step, 11863283.
  const Case cases[] = {
      {0, 0, 0, 0, 16777216},        {0, 0, 3, 8388608, 8388608}, {0, 0, 6, 16777215, 0},
      {0, 0, 10, -22918103, 39695319}, {1, 0, 1, 14107900, 16777216}, {1, 1, 2, 16777216, 11863283},
  };
  for (const Case& c : cases) {
    StereoFixture f;
    f.params.modeExtension = 1;
    f.params.lsf = c.lsf;
    f.block.scalefacCompress = c.scale;
    f.SetPositions(c.p);
    f.spectrum[0][100] = 16777216;
    f.Run();
    EXPECT_EQ(f.spectrum[0][100], c.left) << c.p;
    EXPECT_EQ(f.spectrum[1][100], c.right) << c.p;
  }
}

TEST(Layer3Stereo, PositionSevenLeavesTheBandToMidSide) {
  for (int ext : {1, 3}) {
    StereoFixture f;
    f.params.modeExtension = ext;
    f.SetPositions(3);
    f.positions.longSf[10] = 7;  // 44.1 kHz band 10: lines 52..61
    f.spectrum[0][52] = 1 << 24;
    f.spectrum[0][62] = 1 << 24;
    f.Run();
    int32_t expected = ext == 3 ? 11863284 : 1 << 24;
    EXPECT_EQ(f.spectrum[0][52], expected) << ext;
    EXPECT_EQ(f.spectrum[1][52], ext == 3 ? 11863284 : 0) << ext;
    EXPECT_EQ(f.spectrum[0][62], 8388608) << ext;
    EXPECT_EQ(f.spectrum[1][62], 8388608) << ext;
  }
}

TEST(Layer3Stereo, IntensityShortBlocksPerWindow) {
  StereoFixture f;
  f.params.modeExtension = 1;
  f.ShortBlock(false);
  f.SetPositions(0);  // all to the right
  const SfBands& b = SfBandTable[0][0];
  int32_t width12 = b.shortStart[13] - b.shortStart[12];
  // Short lines are stored band by band, and in each band window by window, so window w of a band
  // starts at 3 * start + w * width. Band 12 starts at 3 * 136 = 408 with windows 56 lines wide.
  f.spectrum[1][3 * b.shortStart[12]] = 9;  // channel 1 content in band 12, window 0 only
  for (int i = 0; i < 576; ++i) f.spectrum[0][i] = 1 << 20;
  f.Run();
  for (int band = 0; band < 13; ++band) {
    int32_t width = b.shortStart[band + 1] - b.shortStart[band];
    for (int w = 0; w < 3; ++w) {
      int32_t line = 3 * b.shortStart[band] + w * width;
      // The limit is found for each window on its own. Content in band 12 keeps window 0 untouched
      // in all 13 bands, while windows 1 and 2 are treated from band 0 on, as short blocks have no
      // band that is kept when channel 1 is empty.
      bool intensity = w != 0;
      EXPECT_EQ(f.spectrum[0][line], intensity ? 0 : 1 << 20) << band << " " << w;
    }
  }
  EXPECT_EQ(f.spectrum[1][3 * b.shortStart[12] + width12], 1 << 20);
}

TEST(Layer3Stereo, IntensityMixedBlocksTreatTheLongPartOnlyWithoutShortContent) {
  for (bool shortContent : {false, true}) {
    StereoFixture f;
    f.params.modeExtension = 1;
    f.ShortBlock(true);
    f.SetPositions(0);
    for (int i = 0; i < 576; ++i) f.spectrum[0][i] = 1 << 20;
    f.spectrum[1][10] = 3;  // long band 2 (lines 8..11)
    if (shortContent) f.spectrum[1][3 * SfBandTable[0][0].shortStart[5]] = 3;  // band 5, window 0
    f.Run();
    SCOPED_TRACE(shortContent);
    EXPECT_EQ(f.spectrum[0][11], 1 << 20);        // band 2 holds content: no intensity
    EXPECT_EQ(f.spectrum[0][12], shortContent ? 1 << 20 : 0);  // band 3
    EXPECT_EQ(f.spectrum[0][35], shortContent ? 1 << 20 : 0);  // band 7, the last long band
    // Window 2 has no channel 1 content in either case, so its last line goes to the right both
    // times.
    EXPECT_EQ(f.spectrum[0][575], 0);            // short band 12 of window 2
  }
}

TEST(Layer3Reorder, AliasReductionBounds) {
  GranuleInfo gi{};
  int32_t in[576], out[576];
  for (int i = 0; i < 576; ++i) in[i] = 1000000 + i;
  ReorderAntialiasLines(gi, SfBandTable[0][0], in, out);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], in[i]) << i;        // lines 0-7 of subband 0
  for (int i = 566; i < 576; ++i) EXPECT_EQ(out[i], in[i]) << i;    // lines 8-17 of subband 31
  for (int sb = 0; sb < 31; ++sb) {
    EXPECT_EQ(out[18 * sb + 8], in[18 * sb + 8]);
    EXPECT_EQ(out[18 * sb + 9], in[18 * sb + 9]);
  }
  int32_t u = in[17], d = in[18];
  // The two products are shifted down separately before they are combined. Shifting their sum once
  // could differ in the last bit. The products need 64 bits.
  EXPECT_EQ(out[17], static_cast<int32_t>(((int64_t{u} * 14386343) >> 24) - ((int64_t{d} * -8631806) >> 24)));
  EXPECT_EQ(out[18], static_cast<int32_t>(((int64_t{d} * 14386343) >> 24) + ((int64_t{u} * -8631806) >> 24)));
}

TEST(Layer3Reorder, ShortBlocksReorderWithoutAliasReduction) {
  GranuleInfo gi{};
  gi.windowSwitching = 1;
  gi.blockType = 2;
  gi.shortBlocks = 1;
  const SfBands& b = SfBandTable[0][0];
  int32_t in[576], out[576];
  // The value of a line is its own index, so the output tells where each line came from.
  for (int i = 0; i < 576; ++i) in[i] = i;
  ReorderAntialiasLines(gi, b, in, out);
  // Band 0 is 4 lines per window: in = w0: 0 1 2 3, w1: 4 5 6 7, w2: 8 9 10 11.
  const int32_t first[12] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], first[i]);
  std::vector<bool> seen(576);
  for (int v : out) seen[v] = true;
  // 576 outputs that cover 576 different inputs mean that no line is lost or doubled.
  for (int i = 0; i < 576; ++i) EXPECT_TRUE(seen[i]) << i;

  gi.mixedBlock = 1;  // long part kept, one alias boundary at line 18
  // The capture must start before the call, and reading it ends it. The mixed path is expected to
  // write this text once and nothing else.
  testing::internal::CaptureStderr();
  ReorderAntialiasLines(gi, b, in, out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Notchecked!");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], i);
  EXPECT_NE(out[17], 17);
  for (int i = 26; i < 36; ++i) EXPECT_EQ(out[i], i);
  EXPECT_EQ(out[36], 36);
  EXPECT_EQ(out[37], 40);  // window 1 of short band 3 (4 lines a window at 44.1 kHz)
}

}  // namespace
