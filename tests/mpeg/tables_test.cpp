// The constant tables tied back to where they come from: the printed synthesis window, and the
// formulas and printed values of the standard for the others.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "mpeg/tables.h"
#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

// The printed coefficient times 2^24, truncated toward zero, in exact integer arithmetic: the
// text has nine decimals.
int64_t PrintedToQ24(const std::string& text) {
  // The sign comes off before parsing because the whole part of a text such as "-0.000015259" is
  // "-0", which stoll turns into a plain 0.
  const bool negative = text[0] == '-';
  const std::string digits = text.substr(negative ? 1 : 0);
  const size_t point = digits.find('.');
  EXPECT_EQ(digits.size() - point - 1, 9u) << text;
  // The decimals are read as an integer, so this scale holds only for exactly nine of them:
  // "1.144989014" becomes 1144989014.
  const int64_t nanos = std::stoll(digits.substr(0, point)) * 1000000000 + std::stoll(digits.substr(point + 1));
  // The division works on the magnitude, so negative values also truncate toward zero: 0.000015259
  // gives 256.0035, hence 256, and the sign is put back after. The shift stays inside 64 bits for
  // magnitudes below about 549.
  const int64_t q = (nanos << 24) / 1000000000;
  return negative ? -q : q;
}

TEST(SynthesisWindowTable, MatchesThePrintedWindow) {
  const std::string dir = TablesDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_TABLES_DIR;
  std::ifstream in(dir + "/synthesis-window.txt");
  std::vector<std::string> printed;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') printed.push_back(line);
  }
  // Fatal, because the loop below indexes all 512 entries; a file that could not be opened also
  // ends here, with an empty list.
  ASSERT_EQ(printed.size(), 512u);
  for (int n = 0; n < 512; ++n) {
    // The table is stored by phase and then by age, so D[33] sits at [1][1] and D[256] at [0][8].
    EXPECT_EQ(SynthesisWindow[n % 32][n / 32], PrintedToQ24(printed[n])) << "D[" << n << "]";
  }
}

TEST(SynthesisWindowTable, ReadingOrderAndKnownCoefficients) {
  EXPECT_EQ(SynthesisWindow[0][0], 0);
  EXPECT_EQ(SynthesisWindow[1][0], -256);       // D[1]
  EXPECT_EQ(SynthesisWindow[0][1], -7424);      // D[32]
  EXPECT_EQ(SynthesisWindow[0][2], 54527);      // D[64]
  EXPECT_EQ(SynthesisWindow[0][8], 19209728);   // D[256]
  EXPECT_EQ(SynthesisWindow[31][15], 256);      // D[511]
  // The coefficients are multiples of 2^-16 printed to nine decimals.
  for (const auto& row : SynthesisWindow) {
    for (Q24 w : row) {
      // The remainder of a negative number is negative or zero in C++, so it is shifted into 0 to
      // 255 first. Values one below a multiple of 256 then give 255, as 54527 (213 * 256 - 1)
      // does.
      const int off = ((w % 256) + 256) % 256;
      EXPECT_TRUE(off <= 1 || off >= 255) << w;
    }
  }
}

TEST(ScaleFactors, TwoTimesTwoToMinusIThirds) {
  EXPECT_EQ(ScaleFactorTable[0], 33554432);
  EXPECT_EQ(ScaleFactorTable[1], 26632170);
  EXPECT_EQ(ScaleFactorTable[2], 21137967);
  EXPECT_EQ(ScaleFactorTable[3], kQ24One);
  EXPECT_EQ(ScaleFactorTable[63], 0);
  // Index 63 stays out of the loop: the formula would give 16 there, while the table holds 0.
  for (int i = 0; i < 63; ++i) {
    int64_t expected = static_cast<int64_t>(std::floor(std::exp2(25.0L - i / 3.0L)));
    // The formula gives exactly 256, 128 and 32 at these indices and the table holds one less;
    // index 57, also a whole power of two, keeps its 64.
    if (i == 51 || i == 54 || i == 60) --expected;  // printed slightly low in the standard
    EXPECT_EQ(ScaleFactorTable[i], expected) << "index " << i;
  }
}

TEST(Layer1Requantisation, FactorAndOffsetPerAllocation) {
  EXPECT_EQ(kLayer1Factor[1], 11184810);
  EXPECT_EQ(kLayer1Factor[2], 4793490);
  EXPECT_EQ(kLayer1Factor[14], 1024);
  EXPECT_EQ(kLayer1Offset[1], -11184810);
  EXPECT_EQ(kLayer1Offset[2], -14380470);
  EXPECT_EQ(kLayer1Offset[14], -16776703);
  for (int a = 1; a <= 14; ++a) {
    // Allocation 1 means 3 levels, so the factor is 2^25 / 3 = 11184810; allocation 14 means 32767
    // levels. The offset's numerator then needs 64 bits.
    const int64_t levels = (int64_t{1} << (a + 1)) - 1;
    EXPECT_EQ(kLayer1Factor[a], (int64_t{2} << 24) / levels);
    EXPECT_EQ(kLayer1Offset[a], ((1 - levels) << 24) / levels);  // C++ division truncates
  }
}

TEST(Layer2Classes, ParametersOfTheQuantisationClasses) {
  struct Expected {
    int allocTable, subband, allocation;
    int grouped, bits;
    Q24 c, d;
  };
  const Expected cases[] = {
      {0, 0, 1, 1, 5, 22369621, 8388608},     // 3 levels
      {0, 0, 2, 1, 7, 26843545, 4194304},     // 5 levels
      {0, 0, 3, 1, 10, 29826161, 2097152},    // 9 levels
      {0, 0, 4, 0, 4, 17895697, 2097152},     // 15 levels
      {1, 0, 2, 0, 3, 19173961, 4194304},     // 7 levels
      {1, 0, 15, 0, 16, 16777472, 512},       // 65535 levels
      {1, 5, 14, 0, 13, 16779264, 4096},      // 8191 levels
      {1, 5, 15, 0, 16, 16777472, 512},
      {1, 12, 7, 0, 16, 16777472, 512},
      {1, 25, 3, 0, 16, 16777472, 512},
      {2, 2, 15, 0, 14, 16778240, 2047},      // 16383 levels: D printed as 2047
      {2, 8, 7, 0, 7, 16909320, 262144},      // 127 levels
      {2, 15, 3, 1, 10, 29826161, 2097152},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(testing::Message() << "table " << e.allocTable << " subband " << e.subband
                                    << " allocation " << e.allocation);
    const QuantClass* q = Layer2Class(e.allocTable, e.subband, e.allocation);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->grouped, e.grouped);
    EXPECT_EQ(q->bits, e.bits);
    EXPECT_EQ(q->c, e.c);
    // For grouped classes the d column above is not compared; their sample values are checked
    // through the ungroup table in the next test.
    if (!e.grouped) {
      EXPECT_EQ(q->d, e.d);
      // The factor keeps the exact power of two, 2048, in the one class whose d is 2047; elsewhere
      // the two are equal.
      EXPECT_EQ(q->factor, e.d == 2047 ? 2048 : e.d);
    }
  }
  EXPECT_EQ(Layer2Class(0, 0, 0), nullptr);
  EXPECT_EQ(Layer2Class(1, 25, 4), nullptr);  // two allocation bits up there
}

TEST(Layer2Classes, UngroupingSplitsCodeWordsLeastSignificantFirst) {
  // Level k of n stands for (2k - (n - 1)) / n in Q24, truncated toward zero: the outer values for
  // five levels are 4/5 of 2^24, or 13421772.
  const std::vector<Q24> three = {-11184810, 0, 11184810};
  const std::vector<Q24> five = {-13421772, -6710886, 0, 6710886, 13421772};
  const std::vector<Q24> nine = {-14913080, -11184810, -7456540, -3728270, 0,
                                 3728270,   7456540,   11184810, 14913080};
  struct Grouped {
    int allocation;
    const std::vector<Q24>* values;
  };
  for (const Grouped g : {Grouped{1, &three}, Grouped{2, &five}, Grouped{3, &nine}}) {
    const QuantClass* q = Layer2Class(0, 0, g.allocation);
    const int levels = static_cast<int>(g.values->size());
    for (int code = 0; code < levels * levels * levels; ++code) {
      // A code word is a three-digit number in base `levels`. With nine levels, code 100 is 1 + 2
      // * 9 + 1 * 81, so the three samples take levels 1, 2 and 1.
      EXPECT_EQ(q->ungroup[code][0], (*g.values)[code % levels]);
      EXPECT_EQ(q->ungroup[code][1], (*g.values)[code / levels % levels]);
      EXPECT_EQ(q->ungroup[code][2], (*g.values)[code / levels / levels]);
    }
    // Code words past the last valid one give silence.
    for (int code = levels * levels * levels; code < (1 << q->bits); ++code) {
      // Three levels use 27 of the 32 five-bit words, leaving 27 to 31 for this check. The OR is
      // zero only if all three samples are.
      EXPECT_EQ(q->ungroup[code][0] | q->ungroup[code][1] | q->ungroup[code][2], 0);
    }
  }
}

TEST(Layer2Classes, AllocationBitsPerTable) {
  EXPECT_EQ(std::vector<int>(kAllocBits[0], kAllocBits[0] + 12),
            (std::vector<int>{4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
  // The checks for tables 1 and 2 take the subbands on both sides of a change of width, so a
  // boundary moved by one subband fails.
  EXPECT_EQ(kAllocBits[1][10], 4);
  EXPECT_EQ(kAllocBits[1][11], 3);
  EXPECT_EQ(kAllocBits[1][22], 3);
  EXPECT_EQ(kAllocBits[1][23], 2);
  EXPECT_EQ(kAllocBits[2][3], 4);
  EXPECT_EQ(kAllocBits[2][4], 3);
  EXPECT_EQ(kAllocBits[2][10], 3);
  EXPECT_EQ(kAllocBits[2][11], 2);
}

TEST(CosineConstants, HalfSecantsOfTheFastTransform) {
  EXPECT_EQ(kDctCos[0], 8398724);
  EXPECT_EQ(kDctCos[15], 170959967);
  EXPECT_EQ(kDctCos[30], 11863283);
  // The index runs on across the stages, which lie back to back: 16 constants for N = 32, then 8,
  // 4, 2 and 1, 31 in all.
  int at = 0;
  for (int n = 32; n >= 2; n /= 2) {
    for (int i = 0; i < n / 2; ++i, ++at) {
      // For N = 2 this is 1 / (2 cos(pi / 4)) = 0.7071, the 11863283 at index 30. The cast below
      // truncates, so a table rounded to nearest would fail wherever the fraction is above one
      // half.
      const long double value = 16777216.0L / (2 * std::cos((2 * i + 1) * 3.14159265358979323846264L / (2 * n)));
      EXPECT_EQ(kDctCos[at], static_cast<int64_t>(value)) << "N " << n << " i " << i;
    }
  }
}

}  // namespace
}  // namespace mpegtest
