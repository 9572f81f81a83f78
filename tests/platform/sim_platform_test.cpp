// The simulated device behind the seam: path mapping, the read-only root, flash partitions,
// faults and the clock.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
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

// A raised priority is granted as on the device, and the PC's scheduling is left alone.
TEST_F(SimulatedDevice, NiceIsLoggedAndLeavesThePcsPriority) {
  Configure();
  const int before = ::getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(sys::Nice(-20), -20);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), before);
  EXPECT_NE(Log().find("\"event\":\"nice\",\"increment\":-20}"), std::string::npos) << Log();
}

// Names are resolved as in a chroot into the device folder: ".." stops at its root and an
// absolute link starts again from it, relative names from the working folder included.
TEST_F(SimulatedDevice, NamesNeverLeaveTheDeviceFolder) {
  Configure();
  std::string outside = device_ + "/../outside.txt";
  WriteFile(outside, "PC file");
  WriteFile(device_ + "/outside.txt", "device file");
  testsupport::MakeDirs(device_ + "/cdrom/en-gb");
  ASSERT_EQ(::symlink(outside.c_str(), (device_ + "/cdrom/en-gb/abs.m").c_str()), 0);
  ASSERT_EQ(::symlink("../../../outside.txt", (device_ + "/cdrom/en-gb/rel.m").c_str()), 0);
  for (const char* path : {"/cdrom/../../outside.txt", "/../../outside.txt", "/cdrom/en-gb/rel.m"}) {
    FILE* file = sys::Fopen(path, "r");
    ASSERT_NE(file, nullptr) << path;
    char text[16] = {0};
    EXPECT_GT(std::fread(text, 1, sizeof text - 1, file), 0u);
    std::fclose(file);
    EXPECT_STREQ(text, "device file") << path;
  }
  struct stat st;
  EXPECT_EQ(sys::Stat("/cdrom/en-gb/abs.m", &st), -1);  // the PC path, under the device
  EXPECT_EQ(sys::Lstat("/cdrom/en-gb/abs.m", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(sys::ChDir("/cdrom/en-gb"), 0);
  EXPECT_EQ(sys::Stat("../../../../outside.txt", &st), 0);
  char resolved[256];
  ASSERT_TRUE(sys::RealPath("../../../..", resolved, sizeof resolved));
  EXPECT_STREQ(resolved, "/");
  ASSERT_TRUE(sys::RealPath("rel.m", resolved, sizeof resolved));
  EXPECT_STREQ(resolved, "/outside.txt");
}

// The disc pulled out at the read-write remount: its names are gone, what was opened before
// fails to read, and the rest of the device is untouched.
TEST_F(SimulatedDevice, RemovedDiscFailsLikeAPulledOutDisc) {
  Configure({{"disc-removed", {"rw"}}});
  WriteFile(device_ + "/cdrom/a.m", "disc");
  WriteFile(device_ + "/message/b.m", "device");
  int fd = sys::Open("/cdrom/a.m", O_RDONLY);
  ASSERT_GE(fd, 0);
  DIR* dir = sys::OpenDir("/cdrom");
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(sys::Mount("/dev/flh2", "/", "ext2", 0xc0ed0020, nullptr), 0);
  char byte;
  EXPECT_EQ(sys::Read(fd, &byte, 1), -1);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(sys::ReadDir(dir), nullptr);
  EXPECT_EQ(errno, EIO);
  struct stat st;
  EXPECT_EQ(sys::Stat("/cdrom/a.m", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sys::ChDir("/cdrom"), -1);
  EXPECT_EQ(sys::Open("/cdrom/a.m", O_RDONLY), -1);
  EXPECT_EQ(sys::Stat("/message/b.m", &st), 0);
  sys::Close(fd);
  sys::CloseDir(dir);
  EXPECT_NE(Log().find("\"event\":\"disc_removed\""), std::string::npos);
}

TEST(DeviceLog, EscapesEveryByteThatIsNotPrintable) {
  EXPECT_EQ(sim::JsonString(std::string("a\"\\\x01\x7f\xc3\xa9\xff", 8)),
            "\"a\\\"\\\\\\u0001\\u007f\\u00c3\\u00a9\\u00ff\"");
}

}  // namespace
