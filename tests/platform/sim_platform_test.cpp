// The simulated device behind the seam: path mapping, the read-only root, flash partitions,
// faults and the clock.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "platform/sim/sim.h"
#include "platform/sys.h"

namespace {

using testsupport::Exists;
using testsupport::MakeDeviceFolder;
using testsupport::ReadFile;
using testsupport::WriteFile;

class SimulatedDevice : public ::testing::Test {
 protected:
  void Configure(std::vector<sim::Fault> faults = {}, double speed = 1.0) {
    device_ = MakeDeviceFolder(2 * 65536);
    sim::Config config;
    config.deviceDir = device_;
    config.logPath = device_ + "/../log.jsonl";
    config.speed = speed;
    config.faults = std::move(faults);
    ASSERT_TRUE(sim::Configure(config));
  }
  std::string Log() { return ReadFile(device_ + "/../log.jsonl"); }
  std::string device_;
};

TEST_F(SimulatedDevice, AbsolutePathsLieInsideTheDeviceFolder) {
  Configure();
  WriteFile(device_ + "/cdrom/erase.dat", "x");
  struct stat st;
  EXPECT_EQ(sys::Stat("/cdrom/erase.dat", &st), 0);
  EXPECT_EQ(sys::Stat("/cdrom/serialonly.dat", &st), -1);
  FILE* file = sys::Fopen("/cdrom/erase.dat", "r");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fgetc(file), 'x');
  std::fclose(file);
}

TEST_F(SimulatedDevice, ReadOnlyRootRefusesWritesUntilRemountedReadWrite) {
  Configure();
  EXPECT_EQ(sys::Open("/message/a.m", O_WRONLY | O_CREAT | O_TRUNC, 0644), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(sys::Fopen("/language.dat", "w"), nullptr);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(sys::Symlink("target", "/message/link.m"), -1);
  EXPECT_EQ(errno, EROFS);

  ASSERT_EQ(sys::Mount("/dev/flh2", "/", "ext2", 0xc0ed0020, nullptr), 0);
  int fd = sys::Open("/message/a.m", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  sys::Close(fd);
  EXPECT_TRUE(Exists(device_ + "/message/a.m"));
  // Relative paths follow the working directory inside the device.
  ASSERT_EQ(sys::ChDir("/message"), 0);
  ASSERT_EQ(sys::Mount("/dev/flh2", "/", "ext2", 0xc0ed0021, nullptr), 0);
  EXPECT_EQ(sys::Remove("a.m"), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_TRUE(Exists(device_ + "/message/a.m"));
  EXPECT_NE(Log().find("\"event\":\"mount\""), std::string::npos);
}

TEST_F(SimulatedDevice, FlashPartitionsStayWritableWhileTheRootIsReadOnly) {
  Configure();
  int fd = sys::Open("/dev/flh2", O_RDWR);
  ASSERT_GE(fd, 0);
  sys::Close(fd);
}

TEST_F(SimulatedDevice, FlashPartitionKeepsItsSizeAndRefusesWritesPastTheEnd) {
  Configure();
  int fd = sys::Open("/dev/flh1", O_RDWR);
  ASSERT_GE(fd, 0);
  std::string block(65536, 'A');
  EXPECT_EQ(sys::Write(fd, block.data(), block.size()), 65536);
  EXPECT_EQ(sys::Write(fd, block.data(), block.size()), 65536);
  EXPECT_EQ(sys::Write(fd, block.data(), block.size()), -1);
  EXPECT_EQ(errno, ENOSPC);
  sys::Close(fd);
  EXPECT_EQ(ReadFile(device_ + "/dev/flh1").size(), 2u * 65536);
  EXPECT_NE(Log().find("\"event\":\"flash_write\",\"partition\":\"flh1\",\"block\":1"),
            std::string::npos)
      << Log();
}

struct FlashFaultCase {
  const char* fault;
  ssize_t firstBlock;   // result of writing block 0
  ssize_t secondBlock;  // result of writing block 1
};

class FlashFaults : public SimulatedDevice, public ::testing::WithParamInterface<FlashFaultCase> {};

TEST_P(FlashFaults, HitOnlyTheNamedBlock) {
  sim::Fault fault{GetParam().fault, {"flh0", "1"}};
  Configure({fault});
  int fd = sys::Open("/dev/flh0", O_RDWR);
  ASSERT_GE(fd, 0);
  std::string block(65536, 'B');
  EXPECT_EQ(sys::Write(fd, block.data(), block.size()), GetParam().firstBlock);
  EXPECT_EQ(sys::Write(fd, block.data(), block.size()), GetParam().secondBlock);
  sys::Close(fd);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FlashFaults,
                         ::testing::Values(FlashFaultCase{"flash-write-short", 65536, 32768},
                                           FlashFaultCase{"flash-write-zero", 65536, 0},
                                           FlashFaultCase{"flash-write-error", 65536, -1}));

TEST_F(SimulatedDevice, FaultsMakeDevicesAndForkFail) {
  Configure({{"flash-open", {"flh2"}}, {"keypad-absent", {}}, {"fork", {}}, {"remount", {"rw"}}});
  EXPECT_EQ(sys::Open("/dev/flh2", O_RDWR), -1);
  EXPECT_EQ(errno, EIO);
  int other = sys::Open("/dev/flh3", O_RDWR);
  EXPECT_GE(other, 0);
  sys::Close(other);
  EXPECT_EQ(sys::Open("/dev/kb", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sys::Fork(), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(sys::Mount("/dev/flh2", "/", "ext2", 0xc0ed0020, nullptr), -1);
  EXPECT_EQ(sys::Mount("/dev/flh2", "/", "ext2", 0xc0ed0021, nullptr), 0);
}

TEST_F(SimulatedDevice, ClockRunsAtTheConfiguredSpeed) {
  Configure({}, 50.0);
  int64_t before = sys::NowMicros();
  sys::Sleep(1000000);  // one simulated second: 20 ms of real time
  int64_t after = sys::NowMicros();
  EXPECT_GE(after - before, 1000000);
}

TEST_F(SimulatedDevice, MessageStartsAreKeptForKeyScripts) {
  Configure();
  sys::Trace("message", "\"id\":\"upd005\",\"language\":\"en-gb\",\"file\":\"missing\"");
  sys::Trace("message", "\"id\":\"spe001\",\"language\":\"en-gb\",\"file\":\"missing\"");
  sim::Shared& shared = sim::SharedState();
  ASSERT_EQ(shared.messagesStarted.load(), 2u);
  EXPECT_STREQ(shared.messageIds[0], "upd005");
  EXPECT_STREQ(shared.messageIds[1], "spe001");
  EXPECT_NE(Log().find("\"event\":\"message\",\"id\":\"upd005\""), std::string::npos);
}

}  // namespace
