// The join ramp on its own: one step per value, clipping that shrinks the offset.
#include <vector>

#include "audio/ramp.h"
#include "gtest/gtest.h"

namespace {

// offset goes in by pointer and comes back as offsetAfter, which is what a caller would carry into
// its next run of values.
struct RampCase {
  const char* name;
  std::vector<int16_t> values;
  int offset;
  std::vector<int16_t> expected;
  int offsetAfter;
};

TEST(ApplyRamp, Cases) {
  const RampCase cases[] = {
      {"no offset", {5, 6, 7}, 0, {5, 6, 7}, 0},
      {"a jump of one changes nothing", {5, 6, 7}, 1, {5, 6, 7}, 0},
      {"a jump of minus one changes nothing", {5, 6, 7}, -1, {5, 6, 7}, 0},
      {"offset N shapes N - 1 values", {0, 0, 0, 0, 0, 0}, 4, {3, 2, 1, 0, 0, 0}, 0},
      {"negative offset", {10, 10, 10}, -3, {8, 9, 10}, 0},
      {"carried to the next values", {0, 0, 0}, 10, {9, 8, 7}, 7},
      {"clipped high: the offset becomes what was applied",
       {32760, 32760, 32760, 0}, 100, {32767, 32766, 32765, 4}, 4},
      {"clipped low", {-32760, -32760, 0}, -50, {-32768, -32767, -6}, -6},
      {"clipping to nothing ends the ramp", {0, 32767, 0}, 10, {9, 32767, 0}, 0},
  };
  for (const RampCase& c : cases) {
    std::vector<int16_t> values = c.values;
    int offset = c.offset;
    // The offset moves one step toward 0 before it is added, so 4 adds 3, 2, 1, 0. In the clipped
    // high case 32760 + 99 is cut to 32767, which leaves an offset of 7, and the next values get
    // 6, 5 and 4.
    ApplyRamp(values.data(), static_cast<int>(values.size()), &offset);
    EXPECT_EQ(values, c.expected) << c.name;
    EXPECT_EQ(offset, c.offsetAfter) << c.name;
  }
}

}  // namespace
