// Serial number: from the disc's file or the boot-loader partition, and its rewrite.
#include "update/serial.h"

#include <cstring>
#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "simulated_device.h"

namespace {

using testsupport::SerialRecordBytes;

using testsupport::ReadFile;
using testsupport::WriteFile;
using updatetest::OpenDescriptors;
using updatetest::UseDevice;

// A boot-loader partition whose bytes are all different, with a serial number in place.
std::string PatternedLoader(long size) {
  // The size must be at least 16, or the replace below throws; at 28 bytes or more the length
  // stays as asked.
  std::string bytes(static_cast<size_t>(size), '\0');
  // The factor 7 is odd, so the bytes run through 256 different values before they repeat: byte 0
  // is 3, byte 1 is 10, byte 36 is 255 and byte 37 wraps round to 6. A byte moved a few places
  // therefore shows in a comparison.
  for (long i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7 + 3);
  bytes.replace(16, 12, SerialRecordBytes(41, 2025, 123456));
  return bytes;
}

// It keeps its values from one test to the next, so tests that judge what was left alone or zeroed
// fill it first.
SerialRecord gRecord;  // what the run's plan holds

void ExpectRecord(int32_t a, int32_t b, int32_t c) {
  EXPECT_EQ(gRecord.first, a);
  EXPECT_EQ(gRecord.second, b);
  EXPECT_EQ(gRecord.third, c);
}

struct FileCase {
  const char* name;
  const char* text;
  int32_t first, second, third;
};

// GoogleTest finds this by argument type and prints the row's name in a failure instead of the
// bytes of the struct.
void PrintTo(const FileCase& row, std::ostream* os) { *os << row.name; }

class SerialFile : public testing::TestWithParam<FileCase> {};

TEST_P(SerialFile, GivesTheNumbersByPosition) {
  const FileCase& c = GetParam();
  std::string device = UseDevice();
  WriteFile(device + "/cdrom/serial.dat", c.text);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadSerialNumber(&gRecord), SerialHandling::kFromDisc);
  // The whole output is compared, so one further line, such as the one for an invalid file, fails
  // the case.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Serial.dat present\n");
  ExpectRecord(c.first, c.second, c.third);
}

// Positions 0-1, 3-6 and 8-12 hold the numbers. In "12345678901234" that gives 12, skips the 3,
// gives 4567, skips the 8 and gives 90123. Leading zeros do not make a number octal: "0042" is 42.
// A number the text ends before is 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, SerialFile,
    testing::Values(FileCase{"Full", "12-3456-78901", 12, 3456, 78901},
                    FileCase{"OnlyThirteenCharactersRead", "12-3456-7890123", 12, 3456, 78901},
                    FileCase{"AnySeparator", "07/0042x00009\n", 7, 42, 9},
                    FileCase{"TwoDigitsAndLineFeed", "12\n", 12, 0, 0},
                    // Characters 2 and 7 end the numbers before them whatever they are.
                    FileCase{"DigitsAsSeparators", "12345678901234", 12, 4567, 90123},
                    FileCase{"ThirdNumberMissing", "12-3456-\n", 12, 3456, 0}),
    [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// A file that does not give a number where one belongs never replaces the device's own:
// the number is read from the boot loader as when there is no file.
class UnparsableSerialFile : public testing::TestWithParam<const char*> {};

TEST_P(UnparsableSerialFile, LeavesTheDevicesNumber) {
  std::string device = UseDevice();
  WriteFile(device + "/dev/flh0", PatternedLoader(4 * 65536));
  WriteFile(device + "/cdrom/serialonly.dat", GetParam());
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadSerialNumber(&gRecord), SerialHandling::kKeepDevice);
  // Both lines are expected: the file was found and rejected, then the run went on as if there
  // were none.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Serial.dat invalide\nNo Serial.Dat\n");
  ExpectRecord(41, 2025, 123456);
}

// The rows spoil the first, second or third number in turn. Letters in the third place reject the
// file, whereas "12-3456-" with nothing after it is accepted above and gives 0.
INSTANTIATE_TEST_SUITE_P(Texts, UnparsableSerialFile,
                         testing::Values("", "garbage-serial", "xx-3456-78901", "12-abcd-78901",
                                         "12-3456-zz"));

TEST(ReadSerialNumber, SerialDatWinsOverSerialOnly) {
  std::string device = UseDevice();
  // The two files hold different numbers, so the record shows which one was read.
  WriteFile(device + "/cdrom/serial.dat", "11-1111-11111");
  WriteFile(device + "/cdrom/serialonly.dat", "22-2222-22222");
  EXPECT_EQ(ReadSerialNumber(&gRecord), SerialHandling::kFromDisc);
  ExpectRecord(11, 1111, 11111);
}

TEST(ReadSerialNumber, SerialOnlyFileWhenThereIsNoSerialDat) {
  std::string device = UseDevice();
  WriteFile(device + "/cdrom/serialonly.dat", "22-2222-22222");
  EXPECT_EQ(ReadSerialNumber(&gRecord), SerialHandling::kFromDisc);
  ExpectRecord(22, 2222, 22222);
}

TEST(ReadSerialNumber, WithoutAFileTheDeviceKeepsItsOwnNumber) {
  std::string device = UseDevice();
  WriteFile(device + "/dev/flh0", PatternedLoader(65536));
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadSerialNumber(&gRecord), SerialHandling::kKeepDevice);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No Serial.Dat\n");
  ExpectRecord(41, 2025, 123456);
}

TEST(ReadSerialNumber, ShortPartitionLeavesTheMissingBytesZero) {
  std::string device = UseDevice();
  // 24 bytes end in the middle of the record: bytes 16 to 23 hold the first two numbers, and the
  // four bytes of the third are not there.
  WriteFile(device + "/dev/flh0", PatternedLoader(65536).substr(0, 24));
  // Filled with nines so that the expected 0 can only come from the call, not from an earlier
  // test.
  gRecord = {9, 9, 9};
  EXPECT_EQ(ReadSerialNumber(&gRecord), SerialHandling::kKeepDevice);
  ExpectRecord(41, 2025, 0);
}

TEST(ReadSerialNumber, UnreadableFlashLeavesTheRecordAlone) {
  UseDevice({"flash-open:flh0"});
  // Three values found nowhere else in these tests, so a record that was cleared or partly filled
  // is noticed.
  gRecord = {1, 2, 3};
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadSerialNumber(&gRecord), SerialHandling::kNone);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Erreur acces flash\n");
  ExpectRecord(1, 2, 3);
}

TEST(RewriteSerialNumber, ChangesOnlyBytes16To27) {
  std::string device = UseDevice();
  // Two blocks, so the comparison also covers what lies beyond the block with the serial number.
  std::string before = PatternedLoader(2 * 65536);
  WriteFile(device + "/dev/flh0", before);
  gRecord = {12, 3456, 789012};
  EXPECT_TRUE(RewriteSerialNumber(gRecord));
  std::string expected = before;
  expected.replace(16, 12, SerialRecordBytes(12, 3456, 789012));
  EXPECT_EQ(ReadFile(device + "/dev/flh0"), expected);
}

struct RewriteFailure {
  const char* name;
  const char* fault;
  const char* printed;
};

void PrintTo(const RewriteFailure& row, std::ostream* os) { *os << row.name; }

class RewriteFails : public testing::TestWithParam<RewriteFailure> {};

// Every failure leaves the partition as it was, reports false and keeps no descriptor open.
TEST_P(RewriteFails, ReportsAndLeavesNothingOpen) {
  const RewriteFailure& c = GetParam();
  std::string device = UseDevice({c.fault});
  std::string before = PatternedLoader(2 * 65536);
  WriteFile(device + "/dev/flh0", before);
  gRecord = {12, 3456, 789012};
  // Counted after the device and its partition are set up, so a descriptor the setup holds is on
  // both sides of the comparison.
  int descriptors = OpenDescriptors();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RewriteSerialNumber(gRecord));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // A write cut short can already have changed bytes, so that row is not compared. The name is
  // made a std::string to compare its text and not its address.
  if (std::string(c.name) != "ShortWrite") EXPECT_EQ(ReadFile(device + "/dev/flh0"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RewriteFails,
    testing::Values(RewriteFailure{"NoPartition", "flash-open:flh0", "Erreur ouverture de flash\n"},
                    RewriteFailure{"ShortRead", "flash-read-short:flh0", "Lecture marche pas!\n"},
                    RewriteFailure{"ShortWrite", "flash-write-short:flh0", "Ecriture marche pas!\n"},
                    RewriteFailure{"FailedWrite", "flash-write-error:flh0", "Ecriture marche pas!\n"}),
    [](const testing::TestParamInfo<RewriteFailure>& info) { return info.param.name; });

}  // namespace
