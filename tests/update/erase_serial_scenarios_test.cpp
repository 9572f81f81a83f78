// Erase runs and serial-number-only runs through the simulator.
#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"

namespace {

using testsupport::SerialRecordBytes;

using testsupport::LogEvents;
using testsupport::SimResult;
using updatetest::HandedOver;
using updatetest::IdIn;
using updatetest::PrintedInOrder;
using updatetest::SaidInOrder;
using updatetest::Scenario;
using updatetest::Spoken;
using updatetest::SpokenIn;
using Ids = std::vector<std::string>;

// Scripted key presses drive whole runs in the simulator, for discs that only erase settings or
// only rewrite the serial number. Each test sets its faults and keys on the scenario before Run,
// then checks that the device was handed over, what was printed and spoken, and what the
// partitions hold. Partitions a run may change are first filled with a known pattern, so that a
// changed byte shows against it.
constexpr size_t kBlock = 65536;
// The content of a four-block partition that nothing has written to.
const std::string kErased(4 * kBlock, '\xff');

// Values run from 0 to 250 and repeat every 251 bytes: byte 1 is 7 and byte 36 is 252 % 251 = 1.
// No byte is ever 0xff, so each erased byte is visible, and since 251 does not divide the block
// size, the blocks differ from one another.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

class EraseRun : public testing::Test {
 protected:
  void SetUp() override {
    s.Disc("erase.dat", "");
    s.Disc("serialonly.dat", "12-3456-78901");  // the erase wins
    s.File("/dev/flh3", Pattern(4 * kBlock));
  }
  Scenario s;
};

TEST_F(EraseRun, ConfirmedOverwritesTheStartOfPartition3) {
  s.keys = "after upd997\ntap confirm\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, {"Erase\n", "Heart before rebooting\n"}));
  EXPECT_EQ(run.out.find("SerialOnly"), std::string::npos);
  // The prompts of this run have no language of their own.
  EXPECT_EQ(SpokenIn(run), (Ids{IdIn(msgid::kEraseQuestion, ""), IdIn(msgid::kHandOver, "")}));
  std::string expected = Pattern(4 * kBlock);
  // Only the first 128 bytes turn to 0xff; the other 262,016 must keep the pattern, so an erase
  // that reached further would fail here.
  expected.replace(0, 128, std::string(128, '\xff'));
  EXPECT_EQ(s.Read("/dev/flh3"), expected);
  EXPECT_EQ(s.Read("/dev/flh0"), kErased);
}

TEST_F(EraseRun, DeclinedLeavesThePartition) {
  s.keys = "after upd997\ntap leave\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_EQ(Spoken(run), (Ids{msgid::kEraseQuestion, msgid::kUpdateStops, msgid::kHandOver}));
  EXPECT_EQ(s.Read("/dev/flh3"), Pattern(4 * kBlock));
  // The unchanged contents alone would not rule out a write of the same bytes; the empty event
  // list does.
  EXPECT_TRUE(LogEvents(run, "flash_write").empty());
}

// Key 60 leaves the language menu but only repeats this question, as a release does.
TEST_F(EraseRun, OtherKeysRepeatTheQuestion) {
  // The first tap only brings the question back. Key 0 then ends it as a refusal, which is why the
  // stop prompt follows and the partition is unchanged.
  s.keys = "after upd997\ntap leave-menu\nwait 300\nafter upd997\ntap key0\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  Ids spoken = Spoken(run);
  // Asked again on the press and on the release; the release's question may cut the
  // press's off before it starts.
  EXPECT_TRUE(SaidInOrder(spoken, {msgid::kEraseQuestion, msgid::kEraseQuestion,
                                   msgid::kUpdateStops, msgid::kHandOver}));
  EXPECT_EQ(s.Read("/dev/flh3"), Pattern(4 * kBlock));
}

TEST_F(EraseRun, UnopenablePartitionIsSaid) {
  s.faults = {"flash-open:flh3"};
  // The yes key is accepted here just as confirm is in the other tests, so the run gets as far as
  // opening the partition.
  s.keys = "after upd997\ntap yes\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_NE(run.out.find("Erreur ouverture de flash\n"), std::string::npos);
  // A failed open replaces the stop prompt with the error prompt, and the hand-over still follows.
  EXPECT_EQ(Spoken(run), (Ids{msgid::kEraseQuestion, msgid::kFlashError, msgid::kHandOver}));
  EXPECT_EQ(s.Read("/dev/flh3"), Pattern(4 * kBlock));
}

// A failed erase is said and printed: silence would pass for the settings gone.
struct EraseFault {
  const char* name;
  const char* fault;
};

void PrintTo(const EraseFault& row, std::ostream* os) { *os << row.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from EraseRun.
class EraseFailure : public EraseRun, public testing::WithParamInterface<EraseFault> {};

TEST_P(EraseFailure, IsSaidAndPrinted) {
  s.faults = {GetParam().fault};
  s.keys = "after upd997\ntap confirm\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, {"Erase\n", "Ecriture marche pas!\n", "Heart before rebooting\n"}));
  EXPECT_EQ(Spoken(run), (Ids{msgid::kEraseQuestion, msgid::kFlashError, msgid::kHandOver}));
}

// A write can fail with an error, by taking nothing, or by taking only a part; all three have to
// end in the same message and prompt.
INSTANTIATE_TEST_SUITE_P(Rows, EraseFailure,
                         testing::Values(EraseFault{"WriteError", "flash-write-error:flh3"},
                                         EraseFault{"NothingWritten", "flash-write-zero:flh3"},
                                         EraseFault{"ShortWrite", "flash-write-short:flh3"}),
                         [](const testing::TestParamInfo<EraseFault>& info) { return info.param.name; });

// A serial-number-only disc: the numbers come from its file and the keypad, and only bytes
// 16 to 27 of the boot loader change.
class SerialOnlyRun : public testing::Test {
 protected:
  void SetUp() override {
    s.Disc("serialonly.dat", "12-3456-78901");
    s.File("/dev/flh0", Pattern(4 * kBlock));
  }
  // The serial record must be exactly 12 bytes, three numbers of four bytes each; any other length
  // would shift the rest of the expected loader.
  std::string LoaderWith(const std::string& serial) { return Pattern(4 * kBlock).replace(16, 12, serial); }
  Scenario s;
};

TEST_F(SerialOnlyRun, TypedNumbersReplaceTheSecondAndThird) {
  // Four digits complete the first entry without confirm, giving 2046. The second entry takes up
  // to six, so 1 and 3 need confirm to stand as 13.
  s.keys =
      "after upd998\ntap key2\nwait 100\ntap key0\nwait 100\ntap key4\nwait 100\ntap key6\n"
      "after upd999\ntap key1\nwait 100\ntap key3\nwait 100\ntap confirm\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, {"SerialOnly\n", "Serial.dat present\n", "AchNumber=2046\n",
                                       "AchNumber=13\n", "Heart before rebooting\n"}));
  Ids spoken = Spoken(run);
  EXPECT_TRUE(
      SaidInOrder(spoken, {msgid::kSerialFour, msgid::kSerialSix, "000003", msgid::kWritingStarts,
                           msgid::kWritingTakesTime, msgid::kHandOver}));
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), msgid::kGreeting), 0);
  // The first number, 12, still comes from the file "12-3456-78901"; the typed 2046 and 13 take
  // the place of 3456 and 78901.
  EXPECT_EQ(s.Read("/dev/flh0"), LoaderWith(SerialRecordBytes(12, 2046, 13)));
  for (int n = 1; n < 4; ++n) EXPECT_EQ(s.Read("/dev/flh" + std::to_string(n)), kErased);
}

// Whenever the run's outcome is to keep the device's number (the six-digit entry left, or
// a file that gives no number), bytes 16 to 27 of the boot loader stay as they are.
struct KeepRow {
  const char* name;
  const char* file;
  // Key script for both entries; the outcome must be the same whatever was typed in the first.
  const char* keys;
};

void PrintTo(const KeepRow& row, std::ostream* os) { *os << row.name; }

class SerialOnlyKeeps : public SerialOnlyRun, public testing::WithParamInterface<KeepRow> {};

TEST_P(SerialOnlyKeeps, TheDevicesNumber) {
  const KeepRow& row = GetParam();
  // This replaces the valid file that SetUp put on the disc.
  s.Disc("serialonly.dat", row.file);
  s.keys = row.keys;
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, {"Serial number kept\n", "Heart before rebooting\n"}));
  EXPECT_EQ(s.Read("/dev/flh0"), Pattern(4 * kBlock));
  EXPECT_TRUE(LogEvents(run, "flash_write").empty());
}

const char* const kBothLeft = "after upd998\ntap cancel\nafter upd999\ntap cancel\n";

// In the third row a four-digit number is typed and confirmed, but leaving the six-digit entry
// drops it too: a number is written whole or not at all. The two rows with both entries left and
// unusable files show that the file's own content does not change this.
INSTANTIATE_TEST_SUITE_P(
    Rows, SerialOnlyKeeps,
    testing::Values(KeepRow{"GarbageFileBothEntriesLeft", "ab-cdef-ghijk", kBothLeft},
                    KeepRow{"ValidFileBothEntriesLeft", "12-3456-78901", kBothLeft},
                    KeepRow{"ValidFileSixDigitEntryLeft", "12-3456-78901",
                            "after upd998\ntap key2\ntap confirm\nafter upd999\ntap cancel\n"},
                    KeepRow{"EmptyFile", "", kBothLeft}),
    [](const testing::TestParamInfo<KeepRow>& info) { return info.param.name; });

struct RewriteRow {
  const char* name;
  const char* fault;
  // The line expected on the output, which tells an open, a read and a write failure apart.
  const char* printed;
};

void PrintTo(const RewriteRow& row, std::ostream* os) { *os << row.name; }

class SerialOnlyFailure : public SerialOnlyRun, public testing::WithParamInterface<RewriteRow> {};

TEST_P(SerialOnlyFailure, IsReportedAndTheDeviceHandedOver) {
  const RewriteRow& row = GetParam();
  s.faults = {row.fault};
  // Both entries are completed, so the run goes on to the boot loader, where the fault is met.
  s.keys = "after upd998\ntap key2\ntap confirm\nafter upd999\ntap key1\ntap confirm\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, {row.printed, "Heart before rebooting\n"}));
  Ids spoken = Spoken(run);
  // Every failure is said: silence would pass for the number written.
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), msgid::kFlashError), 1);
  // A short write may already have changed part of the loader, so its contents are not compared in
  // that row. The name is made a std::string because comparing two char pointers would compare
  // addresses.
  if (std::string(row.name) != "ShortWrite") EXPECT_EQ(s.Read("/dev/flh0"), Pattern(4 * kBlock));
}

// The loader is read before it is written back, so the two read faults end the rewrite with the
// loader still as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, SerialOnlyFailure,
    testing::Values(RewriteRow{"Unopenable", "flash-open:flh0", "Erreur ouverture de flash\n"},
                    RewriteRow{"ShortRead", "flash-read-short:flh0", "Lecture marche pas!\n"},
                    RewriteRow{"ReadError", "flash-read-error:flh0", "Lecture marche pas!\n"},
                    RewriteRow{"ShortWrite", "flash-write-short:flh0", "Ecriture marche pas!\n"},
                    RewriteRow{"WriteError", "flash-write-error:flh0", "Ecriture marche pas!\n"}),
    [](const testing::TestParamInfo<RewriteRow>& info) { return info.param.name; });

}  // namespace
