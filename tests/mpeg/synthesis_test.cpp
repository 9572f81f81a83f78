// The polyphase synthesis against a direct floating-point model of the standard's filterbank,
// and its bookkeeping: history rotation, channel interleaving, clamping and the room check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mpeg/decoder.h"
#include "mpeg/tables.h"
#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The standard's synthesis for one channel, in doubles: matrixing into V, a 1024-value history
// shifted by 64 each slot, the vector U, the window D and the sum of 16 products.
class ReferenceSynthesis {
 public:
  ReferenceSynthesis() : v_(1024, 0.0) {}

  // 32 PCM values in units of 1/32768 (not yet truncated).
  std::vector<double> Slot(const std::vector<double>& s) {
    std::memmove(v_.data() + 64, v_.data(), (1024 - 64) * sizeof(double));
    for (int i = 0; i < 64; ++i) {
      double sum = 0;
      for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
      v_[i] = sum;
    }
    std::vector<double> out(32, 0.0);
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 32; ++j) {
        out[j] += Window(64 * i + j) * v_[128 * i + j];
        out[j] += Window(64 * i + 32 + j) * v_[128 * i + 96 + j];
      }
    }
    for (double& x : out) x *= 32768;
    return out;
  }

 private:
  static double Window(int n) { return SynthesisWindow[n % 32][n / 32] / 16777216.0; }
  std::vector<double> v_;
};

std::vector<Q24> ToQ24(const std::vector<double>& x) {
  std::vector<Q24> q(x.size());
  for (size_t i = 0; i < x.size(); ++i) q[i] = static_cast<Q24>(std::lround(x[i] * 16777216.0));
  return q;
}

std::vector<double> FromQ24(const std::vector<Q24>& q) {
  std::vector<double> x(q.size());
  for (size_t i = 0; i < q.size(); ++i) x[i] = q[i] / 16777216.0;
  return x;
}

TEST(Synthesis, SilenceGivesSilence) {
  BareDecoder bare(0);
  const Q24 zeros[32] = {};
  for (int slot = 0; slot < 20; ++slot) SynthesizeSlot(bare.d, zeros, zeros);
  EXPECT_EQ(bare.Output(), Pcm(20 * 32, 0));
}

TEST(Synthesis, ImpulseResponseIsTheStandardFilterbanks) {
  BareDecoder bare(0);
  ReferenceSynthesis reference;
  std::vector<Q24> slot(32, 0);
  slot[0] = kQ24One;
  std::vector<double> expected;
  for (int t = 0; t < 16; ++t) {
    SynthesizeSlot(bare.d, slot.data(), slot.data());
    const auto out = reference.Slot(FromQ24(slot));
    expected.insert(expected.end(), out.begin(), out.end());
    slot[0] = 0;
  }
  const Pcm got = bare.Output();
  ASSERT_EQ(got.size(), 512u);
  EXPECT_EQ(got[0], 0);  // D[0] is 0
  int nonZero = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const double clamped = std::clamp(std::floor(expected[i]), -32768.0, 32767.0);
    EXPECT_NEAR(got[i], clamped, 1) << "sample " << i;
    nonZero += got[i] != 0;
  }
  EXPECT_GT(nonZero, 400);
}

TEST(Synthesis, RandomSlotsFollowTheStandardWithinOneStep) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(-0.3, 0.3);
  BareDecoder bare(0);
  ReferenceSynthesis reference;
  std::vector<double> expected;
  for (int t = 0; t < 200; ++t) {
    std::vector<double> s(32);
    for (double& x : s) x = value(random);
    const auto q = ToQ24(s);
    SynthesizeSlot(bare.d, q.data(), q.data());
    const auto out = reference.Slot(FromQ24(q));
    expected.insert(expected.end(), out.begin(), out.end());
  }
  const Pcm got = bare.Output();
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::fabs(expected[i]) > 32000) continue;  // clamped
    worst = std::max(worst, static_cast<int>(std::fabs(got[i] - std::floor(expected[i]))));
  }
  EXPECT_LE(worst, 1);
}

TEST(Synthesis, Dct32MatchesTheMatrixing) {
  std::mt19937 random(11);
  std::uniform_int_distribution<Q24> value(-kQ24One, kQ24One);
  BareDecoder bare(0);
  Q24 s[32];
  for (Q24& x : s) x = value(random);
  Dct32(bare.d, s, bare.d->synthV[0]);
  const int c = bare.d->synthColumn;
  for (int i = 0; i < 64; ++i) {
    double v = 0;
    for (int k = 0; k < 32; ++k) v += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
    const int half = i < 32 ? bare.d->synthHalf : 1 - bare.d->synthHalf;
    EXPECT_NEAR(bare.d->synthV[0][half][i % 32][c], v, 64) << "V[" << i << "]";
  }
}

TEST(Synthesis, StereoInterleavesLeftFirst) {
  BareDecoder mono(0);
  BareDecoder stereo(1);
  std::vector<Q24> left(32, 0), right(32, 0);
  left[1] = kQ24One / 2;
  for (int t = 0; t < 4; ++t) {
    SynthesizeSlot(mono.d, left.data(), right.data());
    SynthesizeSlot(stereo.d, left.data(), right.data());
  }
  const Pcm one = mono.Output();
  const Pcm two = stereo.Output();
  ASSERT_EQ(two.size(), 2 * one.size());
  for (size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(two[2 * i], one[i]);
    EXPECT_EQ(two[2 * i + 1], 0);
  }
}

TEST(Synthesis, HistoryPositionReturnsAfterSixteenSlots) {
  BareDecoder bare(0);
  const Q24 zeros[32] = {};
  const int column = bare.d->synthColumn;
  const int half = bare.d->synthHalf;
  SynthesizeSlot(bare.d, zeros, zeros);
  EXPECT_NE(bare.d->synthHalf, half);
  for (int t = 1; t < 16; ++t) SynthesizeSlot(bare.d, zeros, zeros);
  EXPECT_EQ(bare.d->synthColumn, column);
  EXPECT_EQ(bare.d->synthHalf, half);
}

// One tap set by hand: window [0][8] (D[256] = 1.14...) times a history value chosen to give
// a sum just above +1.0 or just below -1.0.
TEST(Synthesis, OutputIsClampedTo16Bits) {
  for (const int sign : {1, -1}) {
    BareDecoder bare(0);
    const Q24 zeros[32] = {};
    const int c = bare.d->synthColumn;
    Q24* row = bare.d->synthV[0][bare.d->synthHalf][0];
    row[(c - 8) & 15] = row[((c - 8) & 15) + kSynthColumns] = sign * 14653133;
    ASSERT_GE(std::abs(MulQ24(SynthesisWindow[0][8], sign * 14653133)), kQ24One);
    SynthesizeSlot(bare.d, zeros, zeros);
    EXPECT_EQ(bare.Output()[0], sign > 0 ? 32767 : -32768);
  }
  // Large subband values saturate instead of wrapping.
  BareDecoder bare(0);
  std::vector<Q24> loud(32, 0);
  for (int t = 0; t < 16; ++t) {
    loud[0] = (t % 2 ? -8 : 8) * kQ24One;
    SynthesizeSlot(bare.d, loud.data(), loud.data());
  }
  const Pcm out = bare.Output();
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
}

// Whatever way the window is computed (the portable sum, an ARM or a vector one), each product
// is cut to its bits 24 to 55 and the 16 cut products wrap in 32 bits: histories from the whole
// 32-bit range, where a product taken whole or a saturating sum would differ.
TEST(Synthesis, WindowCutsEachProductAndWrapsTheSum) {
  std::mt19937 random(17);
  std::uniform_int_distribution<Q24> any(INT32_MIN, INT32_MAX);
  BareDecoder bare(1);
  for (int slot = 0; slot < 32; ++slot) {
    const int c = bare.d->synthColumn;
    const int h = bare.d->synthHalf;
    for (auto& channel : bare.d->synthV) {
      for (auto& row : channel[h]) {
        for (int column = 0; column < kSynthColumns; ++column)
          row[column] = row[column + kSynthColumns] = any(random);
      }
    }
    std::vector<Q24> left(32), right(32);
    for (Q24& x : left) x = any(random);
    for (Q24& x : right) x = any(random);
    const size_t before = bare.Output().size();
    SynthesizeSlot(bare.d, left.data(), right.data());
    const Pcm out = bare.Output();
    ASSERT_EQ(out.size(), before + 64);
    for (int ch = 0; ch < 2; ++ch) {
      for (int j = 0; j < 32; ++j) {
        const Q24* newest = &bare.d->synthV[ch][h][j][c + kSynthColumns];
        uint32_t sum = 0;
        for (int age = 0; age < 16; ++age)
          sum += static_cast<uint32_t>((int64_t{SynthesisWindow[j][age]} * newest[-age]) >> 24);
        const int expected = std::clamp(static_cast<int32_t>(sum) >> 9, -32768, 32767);
        ASSERT_EQ(out[before + 2 * j + ch], expected) << "slot " << slot << " channel " << ch
                                                       << " sample " << j;
      }
    }
  }
}

TEST(Synthesis, SlotThatDoesNotFitEmptiesTheBlock) {
  // Room for one single-channel slot; a two-channel slot needs twice that.
  BareDecoder bare(0, 64);
  bare.d->stereo = 1;
  std::vector<Q24> values(32, kQ24One / 4);
  SynthesizeSlot(bare.d, values.data(), values.data());
  EXPECT_EQ(bare.d->outBlock->length, 0);
  EXPECT_EQ(bare.d->outIndex, 2);
  EXPECT_EQ(bare.d->synthColumn, 15);
  EXPECT_EQ(bare.d->synthHalf, 0);
  for (const auto& channel : bare.d->synthV) {
    for (const auto& half : channel) {
      for (const auto& row : half) {
        for (Q24 v : row) ASSERT_EQ(v, 0);
      }
    }
  }
  // The same block takes a single-channel slot exactly.
  BareDecoder fits(0, 64);
  SynthesizeSlot(fits.d, values.data(), values.data());
  EXPECT_EQ(fits.d->outBlock->length, 64);
  EXPECT_EQ(fits.d->outIndex, 34);
}

}  // namespace
}  // namespace mpegtest
