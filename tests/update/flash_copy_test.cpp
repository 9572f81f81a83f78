// The block copier: whole blocks, the serial number in the first block, and its failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "platform/sim/sim.h"
#include "platform/sys.h"
#include "power/pic.h"
#include "simulated_device.h"
#include "trust/disc_trust.h"
#include "update/flash_copy.h"
#include "update/serial.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;
using updatetest::OpenDescriptors;
using updatetest::UseDevice;

// Tests CopyToFlash alone, with a small image and one partition, down to single bytes. Prepare
// lays out both files and Copy opens them, runs the copier and captures its output, after which
// the partition is compared with an expectation built from the image and the earlier contents.
// Ownership of the descriptors depends on the result: after success the caller closes them, after
// a failure the copier has done so. BlockPacing works without the fixture, because it needs its
// own simulator setup with a controller line and a log whose order it can check.
constexpr size_t kBlock = 65536;

// Byte i is (13 * i + seed) % 251. As 251 doesn't divide the block size, blocks of one pattern
// differ: with seed 1, byte 0 is 1 and byte 65536 is 75, so a repeated or swapped block shows up.
// Different seeds below 251 differ at every position, which tells image bytes from old partition
// bytes.
std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + static_cast<size_t>(seed)) % 251);
  return bytes;
}

// The struct's own memory, in the machine's byte order. The tests lay it over 12 bytes at offset
// 16, so it has to be exactly 12 bytes long.
std::string RecordBytes(int32_t a, int32_t b, int32_t c) {
  SerialRecord record = {a, b, c};
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

class CopyToFlashTest : public testing::Test {
 protected:
  // A partition of four blocks holding `partition`, and an image on the disc.
  void Prepare(const std::string& image, const std::string& partition,
               const std::vector<std::string>& faults = {}) {
    // Must come before the two files, whose paths start with the folder it returns.
    device_ = UseDevice(faults);
    WriteFile(device_ + "/dev/flh1", partition);
    WriteFile(device_ + "/cdrom/image", image);
  }

  int Copy(SerialHandling serial) {
    // Counted before the two opens, so a copy that has closed both brings the number back to this
    // value.
    descriptors_ = OpenDescriptors();
    int source = sys::Open("/cdrom/image", O_RDONLY);
    // Opened for reading as well: the copier takes the device's serial number and the filling for
    // a short first block from the partition itself.
    int partition = sys::Open("/dev/flh1", O_RDWR);
    testing::internal::CaptureStdout();
    int result = CopyToFlash(source, partition, serial, &record_);
    out_ = testing::internal::GetCapturedStdout();
    // After a failure the copier has already closed both descriptors; closing them again here
    // could hit a number that has been reused since.
    if (result == 1) {
      sys::Close(source);
      sys::Close(partition);
    }
    return result;
  }

  std::string Partition() { return ReadFile(device_ + "/dev/flh1"); }

  std::string device_;
  std::string out_;
  int descriptors_ = 0;
  // Passed by address: kFromDisc takes the number from it, while kKeepDevice overwrites it with
  // the one found on the partition.
  SerialRecord record_ = {0, 0, 0};  // the plan's record
};

const char* const kBlockLines = "Writing correct\nHeartBeat 2!\nOn sync\n";

TEST_F(CopyToFlashTest, PlainCopyOfWholeBlocks) {
  std::string image = Pattern(2 * kBlock, 1), before = Pattern(4 * kBlock, 2);
  Prepare(image, before);
  EXPECT_EQ(Copy(SerialHandling::kNone), 1);
  // The image covers two of the four blocks; the other two must keep their old bytes, not be
  // erased.
  EXPECT_EQ(Partition(), image + before.substr(2 * kBlock));
  EXPECT_EQ(out_, std::string(kBlockLines) + kBlockLines + "Block updated\n");
}

TEST_F(CopyToFlashTest, PartialLastBlockIsFilledWithThePreviousBlock) {
  std::string image = Pattern(kBlock + kBlock / 2, 3), before = Pattern(4 * kBlock, 4);
  Prepare(image, before);
  EXPECT_EQ(Copy(SerialHandling::kNone), 1);
  // The second block starts with the image's last 32768 bytes. The rest of it repeats bytes 32768
  // to 65535 of the image, which are the second half of the block written before.
  std::string second = image.substr(kBlock) + image.substr(kBlock / 2, kBlock / 2);
  EXPECT_EQ(Partition(), image.substr(0, kBlock) + second + before.substr(2 * kBlock));
}

TEST_F(CopyToFlashTest, ImageShorterThanABlockIsFilledWithThePartitionsFirstBlock) {
  std::string image = Pattern(1000, 5), before = Pattern(4 * kBlock, 6);
  Prepare(image, before);
  EXPECT_EQ(Copy(SerialHandling::kNone), 1);
  // With no earlier block to fill from, the remaining 64536 bytes come from the partition, so in
  // effect just the first 1000 bytes change.
  EXPECT_EQ(Partition(), image + before.substr(1000));
}

TEST_F(CopyToFlashTest, EmptyImageWritesNothing) {
  std::string before = Pattern(4 * kBlock, 6);
  Prepare("", before);
  // An empty image has no first block, so not even the requested serial number is written, and the
  // copy still counts as a success.
  EXPECT_EQ(Copy(SerialHandling::kFromDisc), 1);
  EXPECT_EQ(Partition(), before);
  EXPECT_EQ(out_, "Block updated\n");
}

TEST_F(CopyToFlashTest, RecordFromDiscGoesIntoTheFirstBlockOnly) {
  std::string image = Pattern(2 * kBlock, 7), before = Pattern(4 * kBlock, 8);
  Prepare(image, before);
  record_ = {12, 3456, 789012};
  EXPECT_EQ(Copy(SerialHandling::kFromDisc), 1);
  std::string expected = image + before.substr(2 * kBlock);
  // Bytes 16 to 27 of the first block. The same place in the second block, from 65552 on, must
  // keep the image's bytes.
  expected.replace(16, 12, RecordBytes(12, 3456, 789012));
  EXPECT_EQ(Partition(), expected);
}

TEST_F(CopyToFlashTest, KeepDeviceWritesTheDevicesOwnNumber) {
  std::string image = Pattern(kBlock, 9), before = Pattern(4 * kBlock, 10);
  before.replace(16, 12, RecordBytes(41, 2025, 123456));
  Prepare(image, before);
  // Values that must not survive: the copier replaces them with the number read from the
  // partition, and the caller sees the result in record_.
  record_ = {1, 2, 3};
  EXPECT_EQ(Copy(SerialHandling::kKeepDevice), 1);
  EXPECT_EQ(record_.third, 123456);
  std::string expected = image + before.substr(kBlock);
  expected.replace(16, 12, RecordBytes(41, 2025, 123456));
  EXPECT_EQ(Partition(), expected);
}

// Without the device's own number the image's bytes (or a placeholder in the record) would
// replace it: nothing is written, and the failure is said.
TEST_F(CopyToFlashTest, KeepDeviceWithAnUnreadablePartitionWritesNothing) {
  std::string image = Pattern(kBlock, 9), before = Pattern(4 * kBlock, 10);
  Prepare(image, before, {"flash-read-error:flh1"});
  // A number that would be easy to write by mistake in place of the one that can't be read.
  record_ = {12, 3456, 78901};
  EXPECT_EQ(Copy(SerialHandling::kKeepDevice), 0);
  EXPECT_NE(out_.find("Lecture marche pas!\n"), std::string::npos) << out_;
  EXPECT_EQ(Partition(), before);
}

struct CopyFailure {
  const char* name;
  // For flash writes the last number counts blocks from 0, so ":1" is the second; for read errors
  // it is a byte offset, and 65536 is again where the second block starts.
  const char* fault;
  const char* printedAfterFirstBlock;
};

void PrintTo(const CopyFailure& row, std::ostream* os) { *os << row.name; }

class CopyFails : public CopyToFlashTest, public testing::WithParamInterface<CopyFailure> {};

// The second of three blocks fails: the first stays written, the third is never written,
// the copy reports 0 and has closed both descriptors.
TEST_P(CopyFails, StopsAtTheFailingBlock) {
  const CopyFailure& c = GetParam();
  // Three blocks, so that there is one before the failing block and one after it.
  std::string image = Pattern(3 * kBlock, 11), before = Pattern(4 * kBlock, 12);
  Prepare(image, before, {c.fault});
  EXPECT_EQ(Copy(SerialHandling::kNone), 0);
  // The lines of one block and then the error, without the "Block updated" that ends a successful
  // copy.
  EXPECT_EQ(out_, std::string(kBlockLines) + c.printedAfterFirstBlock);
  EXPECT_EQ(OpenDescriptors(), descriptors_);
  std::string after = Partition();
  // The middle block isn't compared, since a short write may have changed part of it.
  EXPECT_EQ(after.substr(0, kBlock), image.substr(0, kBlock));
  EXPECT_EQ(after.substr(2 * kBlock), before.substr(2 * kBlock));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CopyFails,
    testing::Values(CopyFailure{"WriteFails", "flash-write-error:flh1:1", "erreur writing\n"},
                    CopyFailure{"ShortWrite", "flash-write-short:flh1:1", "erreur writing\n"},
                    CopyFailure{"NothingWritten", "flash-write-zero:flh1:1",
                                "Write marche pas\nerreur writing\n"},
                    CopyFailure{"SourceReadFails", "read-error:/cdrom/image:65536",
                                "erreur reading\n"}),
    [](const testing::TestParamInfo<CopyFailure>& info) { return info.param.name; });

// The copy checked against its image's first read (the pre-flight read's block hashes): a block
// served otherwise, or a read that ends before or after the image did, stops the copy before
// that block is written; nothing is written from a buffer the read filled only in part.
struct CheckedCopy {
  const char* name;
  std::string firstRead;  // what the pre-flight read gave
  std::string disc;       // what the copy reads
  int result;
  size_t blocksWritten;
  const char* printed;  // the copy's last line
};

void PrintTo(const CheckedCopy& row, std::ostream* os) { *os << row.name; }

class CopyAgainstTheFirstRead : public CopyToFlashTest,
                                public testing::WithParamInterface<CheckedCopy> {};

TEST_P(CopyAgainstTheFirstRead, WritesOnlyWhatItSaw) {
  const CheckedCopy& c = GetParam();
  const std::string before = Pattern(4 * kBlock, 22);
  Prepare(c.disc, before);
  ImageBlockCheck check("/cdrom/image");
  for (size_t at = 0; at < c.firstRead.size(); at += kBlock)
    check.Add(c.firstRead.data() + at, std::min(kBlock, c.firstRead.size() - at));
  ASSERT_TRUE(check.Passes(static_cast<long long>(c.firstRead.size())));
  descriptors_ = OpenDescriptors();
  int source = sys::Open("/cdrom/image", O_RDONLY);
  int partition = sys::Open("/dev/flh1", O_RDWR);
  testing::internal::CaptureStdout();
  const int result = CopyToFlash(source, partition, SerialHandling::kNone, &record_, &check);
  out_ = testing::internal::GetCapturedStdout();
  if (result == 1) {
    sys::Close(source);
    sys::Close(partition);
  }
  EXPECT_EQ(result, c.result) << out_;
  EXPECT_NE(out_.find(c.printed), std::string::npos) << out_;
  const std::string after = Partition();
  const size_t written = c.blocksWritten * kBlock;
  EXPECT_TRUE(after.compare(0, written, c.firstRead, 0, written) == 0);
  EXPECT_TRUE(after.compare(written, std::string::npos, before, written) == 0);
  EXPECT_EQ(OpenDescriptors(), descriptors_);
}

std::string WithByteFlipped(std::string bytes, size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

const std::string kThreeBlocks = Pattern(3 * kBlock, 21);

INSTANTIATE_TEST_SUITE_P(
    Reads, CopyAgainstTheFirstRead,
    testing::Values(
        CheckedCopy{"SameAsTheFirstRead", kThreeBlocks, kThreeBlocks, 1, 3, "Block updated\n"},
        CheckedCopy{"SecondBlockChanged", kThreeBlocks, WithByteFlipped(kThreeBlocks, kBlock + 9),
                    0, 1, "Bloc change depuis la verification: 1\nerreur reading\n"},
        CheckedCopy{"EndsBeforeTheFirstReadDid", kThreeBlocks, kThreeBlocks.substr(0, kBlock * 3 / 2),
                    0, 1, "erreur reading (lecture courte)\n"},
        CheckedCopy{"GoesOnAfterTheFirstReadEnded", kThreeBlocks, kThreeBlocks + "more", 0, 3,
                    "erreur reading (lecture courte)\n"}),
    [](const testing::TestParamInfo<CheckedCopy>& info) { return std::string(info.param.name); });

// Each block written is followed by one heartbeat byte to the controller and by a sync
// before the next block: a long copy never leaves the controller waiting, and a power
// failure loses at most the block being written.
TEST(BlockPacing, EveryBlockIsFollowedByAHeartbeatAndASync) {
  std::string device = testsupport::MakeDeviceFolder();
  std::string line = device + "/../controller-line", log = device + "/../log.jsonl";
  ASSERT_EQ(::mkfifo(line.c_str(), 0600), 0);
  // Opened first and without blocking: an ordinary open for reading would wait for a writer, and
  // the writer is this same thread a few lines further down.
  int controller = ::open(line.c_str(), O_RDONLY | O_NONBLOCK);  // the controller's end
  ASSERT_GE(controller, 0);
  sim::Config config;
  config.deviceDir = device;
  config.logPath = log;
  config.speed = 1000;
  config.controllerPath = line;
  ASSERT_TRUE(sim::Configure(config));
  testing::internal::CaptureStdout();
  ASSERT_EQ(InitSerial(), 0);  // the line settings of a FIFO fail; the line still carries bytes
  WriteFile(device + "/cdrom/image", Pattern(3 * kBlock, 13));
  int source = sys::Open("/cdrom/image", O_RDONLY);
  int partition = sys::Open("/dev/flh1", O_RDWR);
  // No serial number is handled, so no record is needed.
  EXPECT_EQ(CopyToFlash(source, partition, SerialHandling::kNone, nullptr), 1);
  testing::internal::GetCapturedStdout();
  sys::Close(source);
  sys::Close(partition);

  // More room than the three bytes expected, so that surplus heartbeats would be counted as well.
  unsigned char bytes[16];
  ssize_t sent = ::read(controller, bytes, sizeof bytes);
  ASSERT_EQ(sent, 3);
  // The heartbeat byte is 8, sent once for each of the three blocks.
  for (ssize_t i = 0; i < sent; ++i) EXPECT_EQ(bytes[i], 8) << i;
  ::close(controller);
  // In the device log: write, sync, write, sync, write, sync.
  std::string order;
  std::istringstream lines(ReadFile(log));
  // One event per line; events other than writes and syncs are passed over.
  for (std::string entry; std::getline(lines, entry);) {
    if (entry.find("\"event\":\"flash_write\"") != std::string::npos) order += "W";
    if (entry.find("\"event\":\"sync\"") != std::string::npos) order += "S";
  }
  // The order matters and not just the count: three writes followed by three syncs would give
  // "WWWSSS" and could lose more than one block.
  EXPECT_EQ(order, "WSWSWS");
}

}  // namespace
