// Power cuts during a firmware update: what each cut leaves on the flash, and whether running
// the same disc again gives a correct device with its serial number. Each test prints its
// rows of the table; the last column says what the device itself can do after such a cut.
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"

namespace {

using testsupport::SerialRecordBytes;
using testsupport::Pattern;

using testsupport::LogEvents;
using testsupport::SimResult;
using updatetest::HandedOver;
using updatetest::Scenario;
using updatetest::Spoken;

constexpr size_t kBlock = 65536;
constexpr int kImageBlocks = 3;      // first, middle and last block: 0, 1, 2
constexpr int kPartitionBlocks = 4;  // the fixture's partitions
constexpr int kPowerCutStatus = 99;  // updater-sim's status after a power cut

const std::string kSerial = SerialRecordBytes(41, 2025, 123456);

std::string Image(int partition) {
  return Pattern(kImageBlocks * kBlock, partition + 1);
}

std::string Old(int partition) {
  std::string bytes = Pattern(kPartitionBlocks * kBlock, partition + 7);
  if (partition == 0) bytes.replace(16, 12, kSerial);
  return bytes;
}

// The partition after a whole update: the image, the serial number in the boot loader, the
// block beyond the image as it was.
std::string Updated(int partition) {
  std::string bytes = Image(partition) + Old(partition).substr(kImageBlocks * kBlock);
  if (partition == 0) bytes.replace(16, 12, kSerial);
  return bytes;
}

// The partition cut at `block`: blocks before it updated, the block itself as it was (the
// write never reached the flash) or torn (half written, the rest erased), the blocks after it
// as they were.
std::string CutAt(int partition, int block, bool half) {
  std::string bytes = Old(partition);
  std::string updated = Updated(partition);
  size_t start = static_cast<size_t>(block) * kBlock;
  bytes.replace(0, start + (half ? kBlock / 2 : 0),
                updated.substr(0, start + (half ? kBlock / 2 : 0)));
  if (half) bytes.replace(start + kBlock / 2, kBlock / 2, std::string(kBlock / 2, '\xff'));
  return bytes;
}

// Whether the write into the cut block returned and the program went on to its sync, where
// the power failed: as on the kernel, whose write returns once the block is in its page cache.
bool CutAtTheSyncAfterTheWrite(const SimResult& run, int partition, int block) {
  const std::string kWrite = "\"event\":\"flash_write\"", kSync = "\"event\":\"sync\"",
                    kCut = "\"event\":\"power_cut\"";
  const std::string place = "\"partition\":\"flh" + std::to_string(partition) +
                            "\",\"block\":" + std::to_string(block) + ",";
  std::string lastWrite;
  bool synced = false;
  for (const auto& line : run.log) {
    if (line.find(kWrite) != std::string::npos) {
      lastWrite = line;
      synced = false;
    }
    if (line.find(kSync) != std::string::npos) synced = true;
    if (line.find(kCut) != std::string::npos)
      return synced && lastWrite.find(place) != std::string::npos;
  }
  return false;
}

const char* StateOf(const std::string& bytes, int partition) {
  if (bytes == Updated(partition)) return "new";
  if (bytes == Old(partition)) return "old";
  return "PARTIAL";
}

// What the device can do by itself after the cut: a damaged boot loader does not start at
// all; a damaged kernel or root file system leaves the device without a system that can
// run the update disc again.
const char* OnTheDevice(const std::vector<std::string>& states) {
  if (states[0] == "PARTIAL")
    return "dead: boot loader damaged, nothing is heard, no rerun possible";
  if (states[1] == "PARTIAL")
    return "loader starts, kernel damaged: silent, rerun only if the disc can start";
  if (states[2] == "PARTIAL")
    return "kernel starts, root damaged: silent, rerun only if the disc can start";
  return "starts; running the disc again completes the update";
}

class PowerCut : public testing::TestWithParam<int> {
 protected:
  static void PrepareDevice(Scenario& s) {
    s.Disc("kel/flh0", Image(0));
    s.Disc("kel/flh1", Image(1));
    s.Disc("kel/update.img", Image(2));
    s.Disc("kel/version.dat", "2.1.0\n");
    s.File("/kel/version.dat", "2.0.5\n");
    for (int n = 0; n < 3; ++n) s.File("/dev/flh" + std::to_string(n), Old(n));
  }
  static std::string Partition(const Scenario& s, int n) {
    return s.Read("/dev/flh" + std::to_string(n));
  }
};

TEST_P(PowerCut, EveryCutOfThePartitionIsRepairedByRunningTheDiscAgain) {
  const int partition = GetParam();
  std::printf("%-16s | %-7s | %-7s | %-7s | serial | rerun    | on the device\n", "cut", "flh0",
              "flh1", "flh2");
  for (int block : {0, kImageBlocks / 2, kImageBlocks - 1}) {
    for (bool half : {false, true}) {
      std::string cut =
          "flh" + std::to_string(partition) + ":" + std::to_string(block) + (half ? ":half" : "");
      SCOPED_TRACE(cut);
      Scenario s;
      PrepareDevice(s);
      s.faults = {"power-cut:" + cut};
      SimResult first = s.Run();
      ASSERT_FALSE(first.timedOut);
      EXPECT_EQ(first.status, kPowerCutStatus) << first.out << first.err;
      EXPECT_EQ(LogEvents(first, "power_cut").size(), 1u);
      EXPECT_TRUE(CutAtTheSyncAfterTheWrite(first, partition, block));
      EXPECT_TRUE(LogEvents(first, "exec").empty());
      EXPECT_EQ(first.out.find("Heart before rebooting"), std::string::npos);

      std::vector<std::string> states;
      for (int n = 0; n < 3; ++n) {
        std::string expected = n < partition   ? Updated(n)
                               : n > partition ? Old(n)
                                               : CutAt(n, block, half);
        EXPECT_EQ(Partition(s, n) == expected, true) << "partition " << n;
        states.push_back(StateOf(Partition(s, n), n));
      }
      bool serialKept = Partition(s, 0).substr(16, 12) == kSerial;
      EXPECT_TRUE(serialKept);

      s.faults.clear();
      SimResult again = s.Run();
      EXPECT_TRUE(HandedOver(again)) << again.out << again.err;
      bool restored = true;
      for (int n = 0; n < 3; ++n) restored = restored && Partition(s, n) == Updated(n);
      EXPECT_TRUE(restored);
      std::printf("%-16s | %-7s | %-7s | %-7s | %-6s | %-8s | %s\n", cut.c_str(), states[0].c_str(),
                  states[1].c_str(), states[2].c_str(), serialKept ? "kept" : "LOST",
                  restored ? "restores" : "FAILS", OnTheDevice(states));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Partitions, PowerCut, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                           return "flh" + std::to_string(info.param);
                         });

// The erase closes the partition without a sync: the close sends the block to the flash, and
// the power fails there, before the device is handed back.
TEST(PowerCutDuringTheErase, FailsAtThePartitionsCloseAndTheSettingsKeepTheirBytes) {
  constexpr int kSettings = 3;
  Scenario s;
  s.Disc("erase.dat", "");
  s.File("/dev/flh3", Old(kSettings));
  s.keys = "after upd997\ntap confirm\n";  // the erase question, confirmed
  s.faults = {"power-cut:flh3:0"};
  SimResult run = s.Run();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, kPowerCutStatus) << run.out << run.err;
  EXPECT_EQ(LogEvents(run, "flash_write").size(), 1u);
  EXPECT_EQ(s.Read("/dev/flh3"), Old(kSettings));
  // The close comes before the hand-over's prompt, which the device never starts.
  EXPECT_EQ(Spoken(run), (std::vector<std::string>{msgid::kEraseQuestion}));
}

}  // namespace
