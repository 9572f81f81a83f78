// The three partitions of a firmware update and the read-only remount that follows.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "platform/sim/sim.h"
#include "simulated_device.h"
#include "update/partitions.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::SerialRecordBytes;
using testsupport::WriteFile;
using updatetest::UseDevice;

// Calls WriteFirmwarePartitions directly, inside the test process, on a simulated device folder,
// and checks its result, its exact output, the partitions and the read-only state. Prepare sets up
// the device, the faults and the disc images and has to come first; a test may then change the
// disc before Write builds the plan from it and runs the update. The result is 1 when the update
// reaches its end and 0 when a check or a copy fails. ImageCheck covers failures found before any
// writing, FirmwareFails those in the middle of it.
constexpr size_t kBlock = 65536;
const std::string kErased(4 * kBlock, '\xff');
// Printed once per block written, so repeating it in an expected output counts the blocks.
const char* const kBlockLines = "Writing correct\nHeartBeat 2!\nOn sync\n";

class FirmwarePartitions : public testing::Test {
 protected:
  // The images differ in size: one block for the loader, two for the kernel and one for the root.
  // UseDevice comes first because the paths below are built from the folder it returns.
  void Prepare(const std::vector<std::string>& faults, bool loader, bool kernel, bool image) {
    device_ = UseDevice(faults);
    sim::SharedState().rootReadOnly = 0;  // as the running device has it before the remount
    MakeDirs(device_ + "/cdrom/kel");
    if (loader) WriteFile(device_ + "/cdrom/kel/flh0", std::string(kBlock, 'L'));
    if (kernel) WriteFile(device_ + "/cdrom/kel/flh1", std::string(2 * kBlock, 'K'));
    if (image) WriteFile(device_ + "/cdrom/kel/update.img", std::string(kBlock, 'R'));
  }

  // The images are looked up here and not in Prepare, so files that a test adds or removes in
  // between still count. The language "gener" makes gener.img the root image's other possible
  // name. By default no serial number is written.
  int Write(SerialHandling serial = SerialHandling::kNone, SerialRecord record = {0, 0, 0}) {
    testing::internal::CaptureStdout();
    FirmwarePlan plan{};
    plan.run = RunKind::kFirmware;
    plan.language = "gener";
    plan.images = DiscImages(plan.language);
    plan.serial = serial;
    plan.record = record;
    int result = WriteFirmwarePartitions(plan);
    out_ = testing::internal::GetCapturedStdout();
    return result;
  }

  std::string Partition(int n) { return ReadFile(device_ + "/dev/flh" + std::to_string(n)); }
  // Prepare sets the flag to 0, so a nonzero value afterwards shows that the remount took place.
  bool ReadOnly() { return sim::SharedState().rootReadOnly.load() != 0; }

  // Host folder standing for the device's root; paths on the device are appended to it.
  std::string device_;
  // Standard output of the last Write().
  std::string out_;
};

TEST_F(FirmwarePartitions, AllThreeThenReadOnly) {
  Prepare({}, true, true, true);
  EXPECT_EQ(Write(), 1);
  std::string one = std::string(kBlockLines) + "Block updated\n";
  // The exact text fixes the order loader, kernel, root. The kernel has two blocks, hence
  // kBlockLines followed by `one`, which adds the closing "Block updated".
  EXPECT_EQ(out_, one + "loader done\nUIMAGE 1\n" + kBlockLines + one + "kernel\n" + one);
  EXPECT_EQ(Partition(0), std::string(kBlock, 'L') + kErased.substr(kBlock));
  EXPECT_EQ(Partition(1), std::string(2 * kBlock, 'K') + kErased.substr(2 * kBlock));
  EXPECT_EQ(Partition(2), std::string(kBlock, 'R') + kErased.substr(kBlock));
  EXPECT_TRUE(ReadOnly());
}

// Only the boot loader holds a serial number: the kernel and the root image stay as they are.
TEST_F(FirmwarePartitions, PlannedSerialNumberGoesIntoTheBootLoaderOnly) {
  Prepare({}, true, true, true);
  EXPECT_EQ(Write(SerialHandling::kFromDisc, {12, 3456, 789012}), 1);
  std::string loader = std::string(kBlock, 'L') + kErased.substr(kBlock);
  // Twelve bytes replace twelve at offset 16, so the expected partition keeps its length of four
  // blocks.
  EXPECT_EQ(Partition(0), loader.replace(16, 12, SerialRecordBytes(12, 3456, 789012)));
  EXPECT_EQ(Partition(1), std::string(2 * kBlock, 'K') + kErased.substr(2 * kBlock));
  EXPECT_EQ(Partition(2), std::string(kBlock, 'R') + kErased.substr(kBlock));
}

TEST_F(FirmwarePartitions, MissingLoaderAndKernelAreSkipped) {
  Prepare({}, false, false, true);
  EXPECT_EQ(Write(), 1);
  // A missing loader or kernel is reported and skipped rather than treated as a failure; the
  // result stays 1 and the remount still happens.
  EXPECT_EQ(out_, std::string("Pas de loader a updater\nUIMAGE 1\nPas de Kernel a updater\n") +
                      kBlockLines + "Block updated\n");
  for (int n = 0; n < 2; ++n) EXPECT_EQ(Partition(n), kErased);
  EXPECT_TRUE(ReadOnly());
}

TEST_F(FirmwarePartitions, ImageAsLargeAsItsPartitionIsWritten) {
  Prepare({}, false, false, true);
  // 4 * 65536 = 262144 bytes fill the partition exactly. One block more is refused, see
  // KernelOneBlockTooLarge.
  WriteFile(device_ + "/cdrom/kel/flh1", std::string(4 * kBlock, 'K'));
  EXPECT_EQ(Write(), 1);
  EXPECT_EQ(Partition(1), std::string(4 * kBlock, 'K'));
}

TEST_F(FirmwarePartitions, ImageNamedAfterTheLanguage) {
  Prepare({}, false, false, false);
  // There is no update.img here, so the root image is found under the plan's language.
  WriteFile(device_ + "/cdrom/kel/gener.img", std::string(kBlock, 'G'));
  EXPECT_EQ(Write(), 1);
  EXPECT_EQ(Partition(2).substr(0, kBlock), std::string(kBlock, 'G'));
}

// Every image is checked before the first block is written: when one cannot be written
// whole, nothing is, and the root file system is not remounted.
struct CheckCase {
  const char* name;
  const char* fault;  // "" for none
  // Changes the disc after Prepare has filled it; nullptr for no change. `kel` ends with a slash.
  void (*disc)(const std::string& kel);
  // The whole output, not just a part: a single block written would add its lines and fail the
  // comparison.
  const char* printed;
};

void PrintTo(const CheckCase& row, std::ostream* os) { *os << row.name; }

class ImageCheck : public FirmwarePartitions, public testing::WithParamInterface<CheckCase> {};

TEST_P(ImageCheck, FailsBeforeAnyBlockIsWritten) {
  const CheckCase& c = GetParam();
  // An empty fault has to become an empty list; {c.fault} alone would pass on a list holding one
  // empty string.
  Prepare(*c.fault ? std::vector<std::string>{c.fault} : std::vector<std::string>{}, true, true, true);
  if (c.disc != nullptr) c.disc(device_ + "/cdrom/kel/");
  EXPECT_EQ(Write(), 0);
  EXPECT_EQ(out_, c.printed);
  // Includes the loader, which comes first in the copying order: a kernel or root image that can't
  // be written must hold back the loader as well.
  for (int n = 0; n < 4; ++n) EXPECT_EQ(Partition(n), kErased) << n;
  EXPECT_FALSE(ReadOnly());
}

// Clears the name before something else is created there, since mkfifo and symlink fail on an
// existing path. A missing file is no error here.
void Replace(const std::string& path) { ::unlink(path.c_str()); }

// RootUnreadableNearItsEnd has a two-block image that fails at byte 65536, so reading only its
// beginning wouldn't find the error. RootImageGone reports gener.img, the name that is left to try
// once update.img is missing.
INSTANTIATE_TEST_SUITE_P(
    Rows, ImageCheck,
    testing::Values(
        CheckCase{"PartitionUnopenable", "flash-open:flh1", nullptr, "Erreur ouverture de flash\n"},
        CheckCase{"KernelUnopenable", "open:/cdrom/kel/flh1", nullptr,
                  "Image illisible /cdrom/kel/flh1: Permission denied\n"},
        CheckCase{"KernelUnreadable", "read-error:/cdrom/kel/flh1", nullptr,
                  "Image illisible /cdrom/kel/flh1: Input/output error\n"},
        CheckCase{"RootUnreadableNearItsEnd", "read-error:/cdrom/kel/update.img:65536",
                  [](const std::string& kel) { WriteFile(kel + "update.img", std::string(2 * kBlock, 'R')); },
                  "Image illisible /cdrom/kel/update.img: Input/output error\n"},
        CheckCase{"KernelOneBlockTooLarge", "",
                  [](const std::string& kel) { WriteFile(kel + "flh1", std::string(5 * kBlock, 'K')); },
                  "Image trop grande pour /dev/flh1\n"},
        CheckCase{"KernelIsAFifo", "",
                  [](const std::string& kel) {
                    Replace(kel + "flh1");
                    // A failed ASSERT leaves only this lambda, not the test, which would go on to
                    // call Write().
                    ASSERT_EQ(::mkfifo((kel + "flh1").c_str(), 0644), 0);
                  },
                  "Pas un fichier ordinaire: /cdrom/kel/flh1\n"},
        CheckCase{"KernelLinksIntoTheDevice", "",
                  [](const std::string& kel) {
                    Replace(kel + "flh1");
                    // The target is resolved from the link's own folder: up from cdrom/kel to the
                    // device's root, then into dev/flh1, the very partition the kernel is written
                    // to.
                    ASSERT_EQ(::symlink("../../dev/flh1", (kel + "flh1").c_str()), 0);
                  },
                  "Image hors du disque: /cdrom/kel/flh1\n"},
        CheckCase{"RootImageGone", "",
                  [](const std::string& kel) { Replace(kel + "update.img"); },
                  "Image illisible /cdrom/kel/gener.img: No such file or directory\n"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST_F(FirmwarePartitions, FailedRemountIsReportedAndTheUpdateGoesOn) {
  Prepare({"remount:ro"}, false, false, true);
  // Still 1: the images are all in place by then, and only the read-only state is missing.
  EXPECT_EQ(Write(), 1);
  EXPECT_NE(out_.find("remount read only: Device or resource busy\n"), std::string::npos) << out_;
  EXPECT_FALSE(ReadOnly());
}

struct LaterFailure {
  const char* name;
  const char* fault;
  const char* printed;  // from the failing copy on
  // Whether the loader's first block must be complete. False demands that it is not.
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
  // Only the end is compared, because the output before it depends on how many blocks were written
  // before the fault.
  EXPECT_TRUE(out_.ends_with(c.printed)) << out_;
  // Compares two truth values, so a row with false fails if the loader turns out to be complete.
  EXPECT_EQ(Partition(0).substr(0, kBlock) == std::string(kBlock, 'L'), c.loaderWritten);
  EXPECT_EQ(Partition(2), kErased);
  EXPECT_FALSE(ReadOnly());
}

// "flash-write-error:flh1:1" lets the kernel's first block through and fails the second, so "On
// sync" stands right before the error. Without a number, as in KernelNothingWritten, the first
// write already fails.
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
                     true}),
    [](const testing::TestParamInfo<LaterFailure>& info) { return info.param.name; });

}  // namespace
