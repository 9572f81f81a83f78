// Version files and their comparison.
#include <climits>
#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "simulated_device.h"
#include "update/versions.h"

namespace {

using testsupport::WriteFile;
using updatetest::UseDevice;

struct VersionCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* text;
  // Expected return value: 1 as soon as the file holds some text, even "x.y.z", and 0 for an empty
  // file.
  int result;
  int32_t major, minor, build;
};

void PrintTo(const VersionCase& row, std::ostream* os) { *os << row.name; }

class VersionFile : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionFile, ReadsThreeNumbers) {
  const VersionCase& c = GetParam();
  std::string device = UseDevice();
  WriteFile(device + "/kel/version.dat", c.text);
  // No row expects a 7, so a field that ReadVersion leaves unwritten fails the test; "4.5" must
  // still set build to 0.
  VersionTriple v = {7, 7, 7};
  EXPECT_EQ(ReadVersion("/kel/version.dat", &v), c.result);
  EXPECT_EQ(v.major, c.major);
  EXPECT_EQ(v.minor, c.minor);
  EXPECT_EQ(v.build, c.build);
}

// In " 4.-5.6abc.7" the third number ends at the "a" and ".7" is ignored. 4294967297 is 2^32 + 1,
// which would wrap to 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionFile,
    testing::Values(VersionCase{"Plain", "1.2.3\n", 1, 1, 2, 3},
                    VersionCase{"TwoFields", "4.5", 1, 4, 5, 0},
                    VersionCase{"OneField", "9\n", 1, 9, 0, 0},
                    VersionCase{"BlanksSignsAndTrailingText", " 4.-5.6abc.7", 1, 4, -5, 6},
                    VersionCase{"OnlyNineteenBytesRead", "1.2.0000000000000000345", 1, 1, 2, 0},
                    VersionCase{"NotANumber", "x.y.z", 1, 0, 0, 0},
                    VersionCase{"Empty", "", 0, 0, 0, 0},
                    // Beyond 32 bits every build reads the nearest 32-bit value, as the
                    // device does: never a wrapped small number.
                    VersionCase{"BeyondThirtyTwoBits", "4294967297.0.0", 1, INT32_MAX, 0, 0},
                    VersionCase{"JustBeyondThePositiveRange", "2147483648.1.2", 1, INT32_MAX, 1, 2},
                    VersionCase{"BeyondTheNegativeRange", "-4294967297.3", 1, INT32_MIN, 3, 0}),
    [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST(ReadVersion, MissingFileReadsAsZero) {
  UseDevice();
  VersionTriple v = {7, 7, 7};
  // Capturing starts before the call because the message goes to stdout; the comparison is exact,
  // so further output would fail too.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadVersion("/cdrom/kel/version.dat", &v), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Pas de version!\n");
  EXPECT_EQ(v.major, 0);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.build, 0);
}

TEST(CompareVersions, FieldByFieldNumerically) {
  // As text "10" sorts before "2"; as numbers 10 is greater, and minor decides before build is
  // looked at.
  VersionTriple older = {1, 2, 3}, newer = {1, 10, 0};
  EXPECT_LT(CompareVersions(&older, &newer), 0);
  EXPECT_GT(CompareVersions(&newer, &older), 0);
  EXPECT_EQ(CompareVersions(&older, &older), 0);
  VersionTriple a = {2, 0, 5}, b = {2, 0, 9};
  // The result is the difference of the first fields that differ: here 5 - 9, below 3 - 1.
  EXPECT_EQ(CompareVersions(&a, &b), -4);
  VersionTriple c = {3, 0, 0}, d = {1, 99, 99};
  EXPECT_EQ(CompareVersions(&c, &d), 2);
}

TEST(CompareVersions, FarApartFieldsKeepTheirSign) {
  // The true difference, -4294967294, does not fit in 32 bits and would wrap to 2, turning the
  // order round.
  VersionTriple low = {INT32_MIN + 1, 0, 0}, high = {INT32_MAX, 0, 0};
  EXPECT_LT(CompareVersions(&low, &high), 0);
  EXPECT_GT(CompareVersions(&high, &low), 0);
}

}  // namespace
