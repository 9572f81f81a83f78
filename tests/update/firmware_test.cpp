// The three partitions of a firmware update and the read-only remount that follows.
#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "platform/sim/sim.h"
#include "simulated_device.h"
#include "update/firmware.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;
using updatetest::UseDevice;

constexpr size_t kBlock = 65536;
const std::string kErased(4 * kBlock, '\xff');
const char* const kBlockLines = "Writing correct\nHeartBeat 2!\nOn sync\n";

class FirmwarePartitions : public testing::Test {
 protected:
  void Prepare(const std::vector<std::string>& faults, bool loader, bool kernel, bool image) {
    device_ = UseDevice(faults);
    sim::SharedState().rootReadOnly = 0;  // as the running device has it before the remount
    MakeDirs(device_ + "/cdrom/kel");
    if (loader) WriteFile(device_ + "/cdrom/kel/flh0", std::string(kBlock, 'L'));
    if (kernel) WriteFile(device_ + "/cdrom/kel/flh1", std::string(2 * kBlock, 'K'));
    if (image) WriteFile(device_ + "/cdrom/kel/update.img", std::string(kBlock, 'R'));
  }

  int Write() {
    testing::internal::CaptureStdout();
    int result = WriteFirmwarePartitions(0, "gener");
    out_ = testing::internal::GetCapturedStdout();
    return result;
  }

  std::string Partition(int n) { return ReadFile(device_ + "/dev/flh" + std::to_string(n)); }
  bool ReadOnly() { return sim::SharedState().rootReadOnly.load() != 0; }

  std::string device_;
  std::string out_;
};

TEST_F(FirmwarePartitions, AllThreeThenReadOnly) {
  Prepare({}, true, true, true);
  EXPECT_EQ(Write(), 1);
  std::string one = std::string(kBlockLines) + "Block updated\n";
  EXPECT_EQ(out_, one + "loader done\nUIMAGE 1\n" + kBlockLines + one + "kernel\n" + one);
  EXPECT_EQ(Partition(0), std::string(kBlock, 'L') + kErased.substr(kBlock));
  EXPECT_EQ(Partition(1), std::string(2 * kBlock, 'K') + kErased.substr(2 * kBlock));
  EXPECT_EQ(Partition(2), std::string(kBlock, 'R') + kErased.substr(kBlock));
  EXPECT_TRUE(ReadOnly());
}

TEST_F(FirmwarePartitions, MissingSourcesAreSkippedAndTheRootStillGoesReadOnly) {
  Prepare({}, false, false, false);
  EXPECT_EQ(Write(), 1);
  EXPECT_EQ(out_,
            "Pas de loader a updater\nUIMAGE 1\nPas de Kernel a updater\nPas d'image a updater\n");
  for (int n = 0; n < 3; ++n) EXPECT_EQ(Partition(n), kErased);
  EXPECT_TRUE(ReadOnly());
}

TEST_F(FirmwarePartitions, ImageNamedAfterTheLanguage) {
  Prepare({}, false, false, false);
  WriteFile(device_ + "/cdrom/kel/gener.img", std::string(kBlock, 'G'));
  EXPECT_EQ(Write(), 1);
  EXPECT_EQ(Partition(2).substr(0, kBlock), std::string(kBlock, 'G'));
}

TEST_F(FirmwarePartitions, UnopenablePartitionIsSkipped) {
  Prepare({"flash-open:flh1"}, true, true, true);
  EXPECT_EQ(Write(), 1);
  EXPECT_NE(out_.find("loader done\nUIMAGE 1\nErreur ouverture de flash\nWriting correct"),
            std::string::npos)
      << out_;
  EXPECT_EQ(Partition(1), kErased);
  EXPECT_EQ(Partition(2).substr(0, kBlock), std::string(kBlock, 'R'));
  EXPECT_TRUE(ReadOnly());
}

TEST_F(FirmwarePartitions, FailedRemountIsReportedAndTheUpdateGoesOn) {
  Prepare({"remount:ro"}, false, false, true);
  EXPECT_EQ(Write(), 1);
  EXPECT_NE(out_.find("remount read only: Device or resource busy\n"), std::string::npos) << out_;
  EXPECT_FALSE(ReadOnly());
}

struct LaterFailure {
  const char* name;
  const char* fault;
  const char* printed;  // from the failing copy on
  bool loaderWritten;
};

void PrintTo(const LaterFailure& row, std::ostream* os) { *os << row.name; }

class FirmwareFails : public FirmwarePartitions,
                      public testing::WithParamInterface<LaterFailure> {};

// A failing copy ends the update: later partitions stay as they were and the root file
// system is not remounted.
TEST_P(FirmwareFails, LaterPartitionsAreNotWritten) {
  const LaterFailure& c = GetParam();
  Prepare({c.fault}, true, true, true);
  EXPECT_EQ(Write(), 0);
  EXPECT_TRUE(out_.ends_with(c.printed)) << out_;
  EXPECT_EQ(Partition(0).substr(0, kBlock) == std::string(kBlock, 'L'), c.loaderWritten);
  EXPECT_EQ(Partition(2), kErased);
  EXPECT_FALSE(ReadOnly());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FirmwareFails,
    testing::Values(
        LaterFailure{"LoaderWriteFails", "flash-write-error:flh0", "erreur writing\nReturn 0 Loader\n",
                     false},
        LaterFailure{"LoaderShortWrite", "flash-write-short:flh0", "erreur writing\nReturn 0 Loader\n",
                     false},
        LaterFailure{"KernelWriteFails", "flash-write-error:flh1:1",
                     "On sync\nerreur writing\n", true},
        LaterFailure{"KernelNothingWritten", "flash-write-zero:flh1", "Write marche pas\nerreur writing\n",
                     true},
        LaterFailure{"KernelSourceUnreadable", "read-error:/cdrom/kel/flh1", "UIMAGE 1\nerreur reading\n",
                     true}),
    [](const testing::TestParamInfo<LaterFailure>& info) { return info.param.name; });

}  // namespace
