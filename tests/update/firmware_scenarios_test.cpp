// Firmware runs through the simulator: the version, the downgrade question, the serial
// number typed on the keypad, the three partitions and every way the writing can fail.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"

namespace {

using testsupport::SerialRecordBytes;

using testsupport::LogEvents;
using testsupport::SimResult;
using updatetest::Count;
using updatetest::HandedOver;
using updatetest::PrintedInOrder;
using updatetest::Remounts;
using updatetest::SaidInOrder;
using updatetest::Scenario;
using updatetest::Spoken;

constexpr size_t kBlock = 65536;
const std::string kErased(4 * kBlock, '\xff');
using Ids = std::vector<std::string>;
const Ids kVersion210 = {"000002", msgid::kVersionPoint, "000001", msgid::kVersionPoint, "000000"};

// Flattens the parts in order, so that a spoken version can stand in the middle of an expected
// list of prompts.
Ids Join(std::initializer_list<Ids> parts) {
  Ids all;
  for (const Ids& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A disc with all three images of version 2.1.0 for a device of 2.0.5 whose boot loader
// holds the serial number 41-2025-123456.
class FirmwareRun : public testing::Test {
 protected:
  // The images take 1, 1.5 and 2 blocks, so the kernel also exercises the filling of a partial
  // last block. The device's loader partition is erased except for the 12-byte serial record at
  // offset 16, which is what a run has to carry over into the new loader.
  void SetUp() override {
    s.Disc("kel/flh0", std::string(kBlock, 'L'));
    s.Disc("kel/flh1", std::string(kBlock + kBlock / 2, 'K'));
    s.Disc("kel/update.img", std::string(2 * kBlock, 'R'));
    s.Disc("kel/version.dat", "2.1.0\n");
    s.File("/kel/version.dat", "2.0.5\n");
    std::string loader = kErased;
    loader.replace(16, 12, SerialRecordBytes(41, 2025, 123456));
    s.File("/dev/flh0", loader);
  }

  // The boot loader image with `serial` in place, on an erased partition.
  static std::string Loader(const std::string& serial) {
    // Only the first block comes from the image; the other three stay erased. `serial` must be 12
    // bytes long, or the replacement would change the length of the expected partition.
    std::string bytes = std::string(kBlock, 'L') + kErased.substr(kBlock);
    return bytes.replace(16, 12, serial);
  }
  static std::string Kernel() {
    // The image ends halfway through its second block. The copier fills the rest with the second
    // half of the block before, which is 'K' too, so two full blocks of 'K' are expected and two
    // erased ones.
    return std::string(kBlock + kBlock / 2, 'K') + std::string(kBlock / 2, 'K') + kErased.substr(2 * kBlock);
  }
  // Two whole blocks need no filling, so the image is followed directly by erased flash.
  static std::string Root() { return std::string(2 * kBlock, 'R') + kErased.substr(2 * kBlock); }

  std::string Partition(int n) { return s.Read("/dev/flh" + std::to_string(n)); }

  // Fresh for each test, since the test framework builds a new fixture object every time; changes
  // made by one test don't reach the next.
  Scenario s;
};

TEST_F(FirmwareRun, UpgradeKeepsTheDevicesSerialNumber) {
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_EQ(Spoken(run),
            Join({{msgid::kGreeting, msgid::kUpdateStarted, msgid::kDiscVersion},
                  kVersion210,
                  {msgid::kWritingStarts, msgid::kWritingTakesTime, msgid::kFirmwareDone},
                  kVersion210,
                  {msgid::kFirmwareEnd, msgid::kHandOver}}));
  EXPECT_TRUE(PrintedInOrder(run.out, {"Update version...\n", "Pic Initialised\n", "No Serial.Dat\n",
                                       "Block updated\nloader done\nUIMAGE 1\n", "kernel\n",
                                       "Block updated\n", "Heart before rebooting\n"}));
  EXPECT_EQ(Count(run.out, "Writing correct\nHeartBeat 2!\nOn sync\n"), 5);
  EXPECT_EQ(Partition(0), Loader(SerialRecordBytes(41, 2025, 123456)));
  EXPECT_EQ(Partition(1), Kernel());
  EXPECT_EQ(Partition(2), Root());
  EXPECT_EQ(Partition(3), kErased);
  EXPECT_EQ(Remounts(run), std::vector<std::string>{"ro"});
  EXPECT_EQ(LogEvents(run, "flash_write").size(), 5u);
}

// The disc's serial number file is completed on the keypad: the four typed digits replace
// its second number, the six its third.
TEST_F(FirmwareRun, DowngradeConfirmedAndSerialNumberTyped) {
  s.File("/kel/version.dat", "2.3.0\n");
  s.Disc("serial.dat", "12-3456-78901");
  s.keys =
      "after upd017\ntap alt1\nwait 300\n"  // another key: the question again
      "after upd017\ntap confirm\n"
      "after upd998\ntap key2\nwait 100\ntap key0\nwait 100\ntap key4\nwait 100\ntap key6\n"
      "after upd999\ntap key1\nwait 100\ntap key3\nwait 100\ntap key5\nwait 100\n"
      "tap key7\nwait 100\ntap key9\nwait 100\ntap key2\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(SaidInOrder(
      Spoken(run),
      Join({{msgid::kDiscVersion},
            kVersion210,
            {msgid::kDowngrade, msgid::kDowngradeConfirm, msgid::kDowngradeDecline,
             msgid::kDowngrade, msgid::kDowngradeDecline, msgid::kSerialFour, msgid::kSerialSix,
             "000002", msgid::kWritingStarts, msgid::kWritingTakesTime, msgid::kFirmwareDone},
            kVersion210,
            {msgid::kFirmwareEnd, msgid::kHandOver}})));
  EXPECT_TRUE(PrintedInOrder(run.out, {"Serial.dat present\n", "AchNumber=2046\n",
                                       "AchNumber=135792\n", "loader done\n"}));
  EXPECT_EQ(Partition(0), Loader(SerialRecordBytes(12, 2046, 135792)));
  EXPECT_EQ(Partition(2), Root());
}

TEST_F(FirmwareRun, AbandonedSerialEntryKeepsTheDevicesNumber) {
  s.Disc("serial.dat", "12-3456-78901");
  s.keys = "after upd998\ntap key2\ntap confirm\nafter upd999\ntap cancel\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_EQ(Partition(0), Loader(SerialRecordBytes(41, 2025, 123456)));
}

TEST_F(FirmwareRun, DowngradeDeclinedWritesNothing) {
  s.File("/kel/version.dat", "2.10.0\n");
  s.keys = "after upd017\ntap key0\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_EQ(Spoken(run),
            Join({{msgid::kGreeting, msgid::kUpdateStarted, msgid::kDiscVersion},
                  kVersion210,
                  {msgid::kDowngrade, msgid::kDowngradeConfirm, msgid::kDowngradeDecline,
                   msgid::kUpdateStops, msgid::kFirmwareEnd, msgid::kHandOver}}));
  for (int n = 1; n < 4; ++n) EXPECT_EQ(Partition(n), kErased) << n;
  EXPECT_TRUE(LogEvents(run, "flash_write").empty());
  EXPECT_TRUE(Remounts(run).empty());
}

TEST_F(FirmwareRun, SilentControllerWritesNothing) {
  s.controller = "silent";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_EQ(Count(run.out, "Wait for pic\n"), 10);
  EXPECT_EQ(run.out.find("Pic Initialised"), std::string::npos);
  EXPECT_EQ(Spoken(run),
            (Ids{msgid::kGreeting, msgid::kUpdateStarted, msgid::kFirmwareEnd, msgid::kHandOver}));
  EXPECT_TRUE(LogEvents(run, "flash_write").empty());
  EXPECT_TRUE(Remounts(run).empty());
}

TEST_F(FirmwareRun, MissingDiscVersionIsSaidAsZeros) {
  ASSERT_EQ(::unlink((s.device + "/cdrom/kel/version.dat").c_str()), 0);
  s.keys = "after upd017\ntap confirm\n";  // 0.0.0 is older than the device's 2.0.5
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_NE(run.out.find("Pas de version!\n"), std::string::npos);
  const Ids zeros = {"000000", msgid::kVersionPoint, "000000", msgid::kVersionPoint, "000000"};
  EXPECT_TRUE(SaidInOrder(Spoken(run), Join({{msgid::kDiscVersion},
                                             zeros,
                                             {msgid::kDowngrade, msgid::kDowngradeConfirm,
                                              msgid::kDowngradeDecline, msgid::kFirmwareDone},
                                             zeros})));
  EXPECT_EQ(Partition(2), Root());
}

// While flash is written a termination request is only answered; the writing goes on and
// the run ends as usual.
TEST_F(FirmwareRun, TerminationRequestWhileWritingIsOnlyAnswered) {
  bool sent = false;
  SimResult run = s.Run([&](pid_t pid, const std::string& out) {
    if (!sent && out.find("Writing correct\n") != std::string::npos) {
      ::kill(pid, SIGTERM);
      sent = true;
    }
  });
  ASSERT_TRUE(sent);
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(
      SaidInOrder(Spoken(run), {msgid::kWritingTakesTime, msgid::kBusy, msgid::kFirmwareDone,
                                msgid::kFirmwareEnd, msgid::kHandOver}));
  EXPECT_EQ(Count(run.out, "Heart before rebooting\n"), 1);
  EXPECT_EQ(Partition(2), Root());
  EXPECT_EQ(Remounts(run), std::vector<std::string>{"ro"});
}

TEST_F(FirmwareRun, SameVersionAsksNothing) {
  s.File("/kel/version.dat", "2.1.0");
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  Ids spoken = Spoken(run);
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), msgid::kDowngrade), 0);
  EXPECT_EQ(Partition(2), Root());
}

// The root image is on the disc (it makes this a firmware run) but cannot be opened: the
// run writes nothing and does not say the update is complete.
TEST_F(FirmwareRun, UnopenableRootImageWritesNothing) {
  for (const char* image : {"flh0", "flh1"})
    ASSERT_EQ(::unlink((s.device + "/cdrom/kel/" + image).c_str()), 0);
  s.faults = {"open:/cdrom/kel/update.img"};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, {"Image illisible /cdrom/kel/update.img: Permission denied\n",
                                       "Heart before rebooting\n"}));
  EXPECT_TRUE(LogEvents(run, "flash_write").empty());
  Ids spoken = Spoken(run);
  EXPECT_TRUE(SaidInOrder(spoken, {msgid::kFlashError, msgid::kFirmwareEnd, msgid::kHandOver}));
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), msgid::kFirmwareDone), 0);
  EXPECT_TRUE(Remounts(run).empty());
  EXPECT_EQ(Partition(1), kErased);
}

// A version beyond 32 bits reads as the largest one, as on the device: never as a small
// wrapped number that would make the disc look older.
TEST_F(FirmwareRun, VersionBeyondThirtyTwoBitsIsNotADowngrade) {
  s.Disc("kel/version.dat", "4294967297.0.0\n");
  s.keys = "after upd017\ntap key0\n";  // declines if the question is asked
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  Ids spoken = Spoken(run);
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), msgid::kDowngrade), 0);
  EXPECT_TRUE(
      SaidInOrder(spoken, {msgid::kWritingStarts, msgid::kWritingTakesTime, msgid::kFirmwareDone}));
  EXPECT_EQ(Partition(2), Root());
}

struct FailureRow {
  const char* name;
  const char* fault;
  // Texts expected in this order; other output may come between them.
  std::vector<std::string> printed;
  bool completes;         // the update reaches its end (remount, "upd021")
  // One digit per partition, so "12" means that flh1 and flh2 stay erased. For '0' the comparison
  // is with the bytes from before the run, because that partition starts with a serial record.
  const char* untouched;  // partitions that keep their bytes
  void (*disc)(Scenario& s) = nullptr;  // changes to the disc
};

// The test framework finds this by argument type and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class FirmwareFailure : public FirmwareRun, public testing::WithParamInterface<FailureRow> {};

TEST_P(FirmwareFailure, IsReportedAndLaterPartitionsFollowTheRule) {
  const FailureRow& row = GetParam();
  if (*row.fault) s.faults = {row.fault};
  if (row.disc != nullptr) row.disc(s);
  std::string loaderBefore = Partition(0);
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, row.printed));
  Ids spoken = Spoken(run);
  EXPECT_TRUE(
      SaidInOrder(spoken, {msgid::kWritingStarts, msgid::kWritingTakesTime, msgid::kFlashError}));
  if (row.completes) {
    EXPECT_TRUE(SaidInOrder(spoken, Join({{msgid::kFlashError, msgid::kFirmwareDone},
                                          kVersion210,
                                          {msgid::kFirmwareEnd, msgid::kHandOver}})));
    EXPECT_EQ(Remounts(run), std::vector<std::string>{"ro"});
  } else {
    EXPECT_TRUE(SaidInOrder(spoken, {msgid::kFlashError, msgid::kFirmwareEnd, msgid::kHandOver}));
    EXPECT_EQ(std::count(spoken.begin(), spoken.end(), msgid::kFirmwareDone), 0);
    EXPECT_TRUE(Remounts(run).empty());
  }
  std::string untouched = row.untouched;
  if (untouched.find('0') != std::string::npos) EXPECT_EQ(Partition(0), loaderBefore);
  if (untouched.find('1') != std::string::npos) EXPECT_EQ(Partition(1), kErased);
  if (untouched.find('2') != std::string::npos) EXPECT_EQ(Partition(2), kErased);
  if (untouched.find('0') == std::string::npos && std::string(row.name) != "LoaderShortWrite")
    EXPECT_EQ(Partition(0), Loader(SerialRecordBytes(41, 2025, 123456)));
  if (row.completes) EXPECT_EQ(Partition(2), Root());
}

// Five rows fail in the check and leave "012" untouched; the last three fail while copying.
// RootImageUnreadable fails at byte 65536, the start of the second block, so the check has to read
// beyond the first. In KernelWriteFails the ":1" picks the kernel's second block, which is why
// "Writing correct" comes before the error. Row names become test names and must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rows, FirmwareFailure,
    testing::Values(
        // Checked before the first block: nothing is written, nothing announced.
        FailureRow{"KernelPartitionUnopenable", "flash-open:flh1", {"Erreur ouverture de flash\n"},
                   false, "012"},
        FailureRow{"KernelOneBlockTooLarge", "", {"Image trop grande pour /dev/flh1\n"}, false, "012",
                   [](Scenario& s) { s.Disc("kel/flh1", std::string(5 * kBlock, 'K')); }},
        FailureRow{"KernelIsAFifo", "", {"Pas un fichier ordinaire: /cdrom/kel/flh1\n"}, false, "012",
                   [](Scenario& s) {
                     ::unlink((s.device + "/cdrom/kel/flh1").c_str());
                     ::mkfifo((s.device + "/cdrom/kel/flh1").c_str(), 0644);
                   }},
        FailureRow{"KernelLinksIntoTheDevice", "", {"Image hors du disque: /cdrom/kel/flh1\n"}, false,
                   "012",
                   [](Scenario& s) {
                     ::unlink((s.device + "/cdrom/kel/flh1").c_str());
                     ::symlink("../../dev/flh1", (s.device + "/cdrom/kel/flh1").c_str());
                   }},
        FailureRow{"RootImageUnreadable", "read-error:/cdrom/kel/update.img:65536",
                   {"Image illisible /cdrom/kel/update.img: Input/output error\n"}, false, "012"},
        FailureRow{"KernelWriteFails", "flash-write-error:flh1:1",
                   {"loader done\n", "UIMAGE 1\n", "Writing correct\n", "erreur writing\n"}, false, "2"},
        FailureRow{"LoaderShortWrite", "flash-write-short:flh0",
                   {"erreur writing\nReturn 0 Loader\n"}, false, "12"},
        FailureRow{"RootNothingWritten", "flash-write-zero:flh2",
                   {"kernel\n", "Write marche pas\nerreur writing\n"}, false, "2"}),
    [](const testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

TEST_F(FirmwareRun, FailedReadOnlyRemountIsReportedAndTheUpdateEnds) {
  s.faults = {"remount:ro"};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_NE(run.out.find("remount read only: Device or resource busy\n"), std::string::npos);
  EXPECT_TRUE(SaidInOrder(
      Spoken(run),
      Join({{msgid::kFirmwareDone}, kVersion210, {msgid::kFirmwareEnd, msgid::kHandOver}})));
  EXPECT_TRUE(Remounts(run).empty());
  EXPECT_EQ(Partition(2), Root());
}

// The boot loader's partition cannot be opened: checked before the first block, so the
// kernel and root image are not written over a device whose loader stays old.
TEST_F(FirmwareRun, UnopenableLoaderPartitionWritesNothing) {
  s.faults = {"flash-open:flh0"};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  // The second message is the one the check also prints for flh1 in KernelPartitionUnopenable.
  EXPECT_TRUE(PrintedInOrder(run.out, {"Erreur acces flash\n", "Erreur ouverture de flash\n"}));
  EXPECT_TRUE(LogEvents(run, "flash_write").empty());
  EXPECT_EQ(Partition(1), kErased);
}

}  // namespace
