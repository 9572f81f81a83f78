// The hybrid filterbank against the direct windowed inverse MDCT, and its overlap-add.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "mpeg/layer3_imdct.h"
#include "mpeg/layer3_tables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Types 1 and 3 mirror each other. Type 1 rises over 18 samples, holds 1.0 for 18..23, falls along
// the second half of a 12-point sine for 24..29 and is zero from 30. At i = 24 the argument is
// 13π/24, sample 6 of that short sine. Type 2 never gets here, because Direct windows its short
// blocks itself.
double LongWindow(int type, int i) {
  double normal = std::sin(kPi * (2 * i + 1) / 72);
  if (type == 0) return normal;
  if (type == 1) return i < 18 ? normal : i < 24 ? 1.0 : i < 30 ? std::sin(kPi * (2 * i - 35) / 24) : 0.0;
  return i < 6 ? 0.0 : i < 12 ? std::sin(kPi * (2 * i - 11) / 24) : i < 18 ? 1.0 : normal;
}

// The standard's windowed transform of one subband: 36 values.
std::vector<double> Direct(const int32_t x[18], int type) {
  std::vector<double> z(36, 0.0);
  if (type != 2) {
    for (int i = 0; i < 36; ++i) {
      double sum = 0;
      for (int k = 0; k < 18; ++k) sum += x[k] * std::cos(kPi * (2 * i + 19) * (2 * k + 1) / 72);
      z[i] = sum * LongWindow(type, i);
    }
    return z;
  }
  for (int w = 0; w < 3; ++w)
    for (int i = 0; i < 12; ++i) {
      double sum = 0;
      for (int f = 0; f < 6; ++f) sum += x[3 * f + w] * std::cos(kPi * (2 * i + 7) * (2 * f + 1) / 24);
      z[6 + 6 * w + i] += sum * std::sin(kPi * (2 * i + 1) / 24);
    }
  return z;
}

struct Subband {
  int32_t x[18];
  int32_t prev[18];
  int32_t next[18];
  // One subband's output has a stride of 32, so time slot ts lands at out[32 * ts] and slot 17 at
  // index 544.
  int32_t out[32 * 18];
};

void Transform(Subband& s, int type) {
  if (type == 2)
    Imdct12(s.x, s.prev, s.next, ImdctWindow[2], s.out);
  else
    Imdct36(s.x, s.prev, s.next, ImdctWindow[type], s.out);
}

// With prev all zero, out must be the first half of the 36 direct values and next the second half.
TEST(Layer3Imdct, ImpulseResponsesOfEveryBlockType) {
  for (int type = 0; type < 4; ++type)
    for (int line = 0; line < 18; ++line) {
      Subband s{};
      s.x[line] = 1 << 24;
      int32_t input[18];
      std::copy(s.x, s.x + 18, input);
      std::vector<double> z = Direct(input, type);
      Transform(s, type);
      for (int ts = 0; ts < 18; ++ts) ASSERT_NEAR(s.out[32 * ts], z[ts], 16.0) << type << " " << line << " " << ts;
      for (int k = 0; k < 18; ++k) ASSERT_NEAR(s.next[k], z[18 + k], 16.0) << type << " " << line << " " << k;
    }
}

TEST(Layer3Imdct, RandomLinesMatchTheDirectTransform) {
  std::mt19937 random(7);
  // Eighteen lines of at most 2^22 sum to about 75.5 million, so even with prev added the result
  // stays well inside 32 bits.
  std::uniform_int_distribution<int32_t> value(-(1 << 22), 1 << 22);
  for (int type = 0; type < 4; ++type)
    for (int round = 0; round < 20; ++round) {
      Subband s{};
      for (int32_t& v : s.x) v = value(random);
      for (int32_t& v : s.prev) v = value(random);
      int32_t input[18];
      std::copy(s.x, s.x + 18, input);
      std::vector<double> z = Direct(input, type);
      Transform(s, type);
      for (int ts = 0; ts < 18; ++ts) ASSERT_NEAR(s.out[32 * ts], s.prev[ts] + z[ts], 64.0) << type << " " << ts;
      for (int k = 0; k < 18; ++k) ASSERT_NEAR(s.next[k], z[18 + k], 64.0) << type << " " << k;
    }
}

TEST(Layer3Imdct, ShortBlockOverlap) {
  Subband s{};
  for (int i = 0; i < 18; ++i) {
    s.x[i] = (i + 1) << 20;
    s.prev[i] = 1000 + i;
    // A nonzero start value shows that the zeros expected in next[12..17] are really written. They
    // correspond to samples 30..35, beyond the last short window.
    s.next[i] = 77;
  }
  int32_t before[18];
  std::copy(s.x, s.x + 18, before);
  Imdct12(s.x, s.prev, s.next, ImdctWindow[2], s.out);
  for (int ts = 0; ts < 6; ++ts) EXPECT_EQ(s.out[32 * ts], 1000 + ts);  // the previous tail, unchanged
  for (int k = 12; k < 18; ++k) EXPECT_EQ(s.next[k], 0);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(s.x[i], before[i]);
}

TEST(Layer3Imdct, ZeroInGivesZeroOut) {
  GranuleInfo gi{};
  static int32_t prev[576], next[576], in[576], out[576];
  // Both outputs start at 5, so zeros can only come from the filterbank storing every line.
  std::fill(next, next + 576, 5);
  std::fill(out, out + 576, 5);
  HybridFilterbankLines(gi, prev, next, in, out);
  for (int i = 0; i < 576; ++i) {
    ASSERT_EQ(out[i], 0);
    ASSERT_EQ(next[i], 0);
  }
}

TEST(Layer3Imdct, SavedHalfComesOutWithTheNextGranule) {
  GranuleInfo gi{};
  static int32_t overlap[2][576], in[576], out[576];
  in[0] = 1 << 24;  // line 0 of subband 0
  HybridFilterbankLines(gi, overlap[0], overlap[1], in, out);
  std::fill(in, in + 576, 0);
  static int32_t out2[576];
  // The overlap buffers swap roles: what the first call saved in overlap[1] is now the previous
  // half. With silent input that half must come out exactly, without further rounding.
  HybridFilterbankLines(gi, overlap[1], overlap[0], in, out2);
  for (int ts = 0; ts < 18; ++ts) EXPECT_EQ(out2[32 * ts], overlap[1][ts]);
  int32_t impulse[18] = {1 << 24};
  std::vector<double> z = Direct(impulse, 0);
  for (int ts = 0; ts < 18; ++ts) EXPECT_NEAR(out2[32 * ts], z[18 + ts], 8.0);
}

TEST(Layer3Imdct, MixedGranuleUsesLongBlocksInTwoSubbands) {
  GranuleInfo gi{};
  gi.windowSwitching = 1;
  gi.blockType = 2;
  gi.mixedBlock = 1;
  gi.shortBlocks = 1;
  static int32_t prev[576], next[576], in[576], out[576];
  for (int sb = 0; sb < 3; ++sb) in[18 * sb + 1] = 1 << 24;
  int32_t line1[18] = {0, 1 << 24};
  std::vector<double> longZ = Direct(line1, 0);
  std::vector<double> shortZ = Direct(line1, 2);
  HybridFilterbankLines(gi, prev, next, in, out);
  // Subbands 0 and 1 follow the type 0 long window although blockType is 2. Subband 1 has the same
  // signs as subband 0, so odd time slots are not negated at this stage.
  for (int ts = 0; ts < 18; ++ts) {
    EXPECT_NEAR(out[32 * ts + 0], longZ[ts], 8.0);
    EXPECT_NEAR(out[32 * ts + 1], longZ[ts], 8.0);
    EXPECT_NEAR(out[32 * ts + 2], shortZ[ts], 8.0);
  }
}

}  // namespace
