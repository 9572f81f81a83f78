// The simulated device behind the seam: path mapping, the read-only root, flash partitions,
// faults and the clock.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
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

// A disc lists its folders as an ISO 9660 disc does, by name, whatever order the PC's file
// system keeps: the language menu goes through the folders in that order.
TEST_F(SimulatedDevice, DiscFoldersAreListedByName) {
  Configure();
  const std::vector<std::string> names = {"gener", "fr-fr", "en-gb", "de-de", "language.dat"};
  for (const std::string& name : names) WriteFile(device_ + "/cdrom/" + name, "x");
  WriteFile(device_ + "/message/b.m", "x");
  WriteFile(device_ + "/message/a.m", "x");
  auto list = [](const char* path) {
    std::vector<std::string> listed;
    DIR* dir = sys::OpenDir(path);
    if (dir == nullptr) return listed;
    while (struct dirent* entry = sys::ReadDir(dir)) listed.push_back(entry->d_name);
    sys::CloseDir(dir);
    return listed;
  };
  EXPECT_EQ(list("/cdrom"), (std::vector<std::string>{".", "..", "de-de", "en-gb", "fr-fr", "gener",
                                                      "language.dat"}));
  // The root file system is not a disc: every entry, in its own order.
  EXPECT_EQ(list("/message").size(), 4u);
}

// The disc pulled out at the read-write remount. As a kernel does it (disc-removed): what
// its caches hold is still answered (names looked up before, the names of a folder listed
// before, a listing opened before), every read fails with EIO, and so does a name it never
// looked up. disc-vanished: every name, descriptor and listing fails at once. The rest of
// the device is untouched either way.
struct RemovalCase {
  const char* fault;
  bool cachedNamesAnswer;
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.fault; }

class DiscRemoval : public SimulatedDevice, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(DiscRemoval, FailsAsItsModelSays) {
  const bool cached = GetParam().cachedNamesAnswer;
  Configure({{GetParam().fault, {"rw"}}});
  testsupport::MakeDirs(device_ + "/cdrom/listed");
  testsupport::MakeDirs(device_ + "/cdrom/unseen");
  WriteFile(device_ + "/cdrom/a.m", "disc");
  WriteFile(device_ + "/cdrom/listed/b.m", "disc");
  WriteFile(device_ + "/cdrom/unseen/c.m", "disc");
  WriteFile(device_ + "/message/b.m", "device");
  int fd = sys::Open("/cdrom/a.m", O_RDONLY);
  ASSERT_GE(fd, 0);
  FILE* stream = sys::Fopen("/cdrom/a.m", "r");
  ASSERT_NE(stream, nullptr);
  DIR* dir = sys::OpenDir("/cdrom");
  ASSERT_NE(dir, nullptr);
  DIR* listed = sys::OpenDir("/cdrom/listed");
  ASSERT_NE(listed, nullptr);
  sys::CloseDir(listed);
  WriteFile(device_ + "/cdrom/read.m", "read before, then more");
  int read = sys::Open("/cdrom/read.m", O_RDONLY);
  ASSERT_GE(read, 0);
  char head[11];
  ASSERT_EQ(sys::Read(read, head, sizeof head), 11);  // "read before"
  ASSERT_EQ(sys::Mount("/dev/flh2", "/", "ext2", 0xc0ed0020, nullptr), 0);
  char byte;
  EXPECT_EQ(sys::Read(fd, &byte, 1), -1);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(std::fread(&byte, 1, 1, stream), 0u);
  EXPECT_TRUE(std::ferror(stream));
  errno = 0;
  EXPECT_EQ(sys::ReadDir(dir) != nullptr, cached);
  if (!cached) EXPECT_EQ(errno, EIO);
  struct stat st;
  EXPECT_EQ(sys::Stat("/cdrom/a.m", &st), cached ? 0 : -1);
  EXPECT_EQ(sys::Lstat("/cdrom/listed/b.m", &st), cached ? 0 : -1);  // named by its listing
  EXPECT_EQ(sys::ChDir("/cdrom"), cached ? 0 : -1);
  int again = sys::Open("/cdrom/a.m", O_RDONLY);
  EXPECT_EQ(again >= 0, cached);
  if (again >= 0) {
    EXPECT_EQ(sys::Read(again, &byte, 1), -1);
    EXPECT_EQ(errno, EIO);
    sys::Close(again);
  }
  // The bytes read before are in the page cache; the rest is not.
  ASSERT_EQ(sys::Lseek(read, 0, SEEK_SET), 0);
  EXPECT_EQ(sys::Read(read, head, sizeof head), cached ? 11 : -1);
  EXPECT_EQ(sys::Read(read, head, sizeof head), -1);
  EXPECT_EQ(errno, EIO);
  sys::Close(read);
  errno = 0;
  EXPECT_EQ(sys::Stat("/cdrom/unseen/c.m", &st), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(sys::Stat("/message/b.m", &st), 0);
  sys::Close(fd);
  std::fclose(stream);
  sys::CloseDir(dir);
  EXPECT_NE(Log().find("\"event\":\"disc_removed\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Models, DiscRemoval,
                         ::testing::Values(RemovalCase{"disc-removed", true},
                                           RemovalCase{"disc-vanished", false}));

// Signals of this thread held back while a placed fault is tried, so that one sent from
// inside a write call is seen pending right when the call returns (the test binary has no
// other thread to take it).
class HeldSignals {
 public:
  HeldSignals() {
    sigemptyset(&set_);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGSEGV}) sigaddset(&set_, sig);
    pthread_sigmask(SIG_BLOCK, &set_, &before_);
  }
  ~HeldSignals() {
    const struct timespec now = {0, 0};
    while (sigtimedwait(&set_, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  // The pending signals of the set, one letter each ("T" for SIGTERM...), taken.
  std::string Take() {
    std::string taken;
    const struct timespec now = {0, 0};
    for (int sig; (sig = sigtimedwait(&set_, nullptr, &now)) > 0;) {
      for (auto [number, letter] :
           {std::pair{SIGHUP, 'H'}, std::pair{SIGINT, 'I'}, std::pair{SIGQUIT, 'Q'},
            std::pair{SIGTERM, 'T'}, std::pair{SIGSEGV, 'S'}})
        if (sig == number) taken += letter;
    }
    return taken;
  }

 private:
  sigset_t set_, before_;
};

// A fault placed at a flash block or a message file, and what shows it struck: a letter of
// HeldSignals::Take(), or "disc" for the disc pulled out.
struct PlacedCase {
  sim::Fault fault;
  const char* event;  // its device log line
  const char* effect;
};

void PrintTo(const PlacedCase& c, std::ostream* os) {
  *os << c.fault.name;
  for (const std::string& arg : c.fault.args) *os << ":" << arg;
}

class PlacedFault : public SimulatedDevice, public ::testing::WithParamInterface<PlacedCase> {
 protected:
  void SetUp() override {
    Configure({GetParam().fault});
    WriteFile(device_ + "/cdrom/erase.dat", std::string(64, 'e'));
    sys::Trace("thread", "\"name\":\"player\"");  // this thread stands for the player
  }
  // What struck since the last look: the signals taken, and "disc" once it is gone.
  std::string Struck() {
    std::string struck = held_.Take();
    // A byte never read before: a pulled disc still answers the names it has seen and the
    // bytes it has read.
    int fd = sys::Open("/cdrom/erase.dat", O_RDONLY);
    char byte;
    if (fd < 0 || sys::Lseek(fd, looks_++, SEEK_SET) < 0 || sys::Read(fd, &byte, 1) != 1)
      struck += "disc";
    if (fd >= 0) sys::Close(fd);
    return struck;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::stringstream in(Log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t Count(const std::string& what) {
    size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(what) != std::string::npos;
    return n;
  }
  std::string Event() { return std::string("\"event\":\"") + GetParam().event + "\""; }

  HeldSignals held_;
  off_t looks_ = 0;
};

using PlacedAtBlock = PlacedFault;

// Strikes right after the write of its block returned, before the call is back in the
// program; not before, and once only (the block written again strikes nothing).
TEST_P(PlacedAtBlock, StrikesRightAfterItsBlockIsWritten) {
  int other = sys::Open("/dev/flh0", O_RDWR);  // same block number, another partition
  int fd = sys::Open("/dev/flh1", O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_GE(other, 0);
  std::string block(65536, 'B');
  ASSERT_EQ(sys::Write(other, block.data(), block.size()), 65536);
  ASSERT_EQ(sys::Write(other, block.data(), block.size()), 65536);
  ASSERT_EQ(sys::Write(fd, block.data(), block.size()), 65536);
  EXPECT_EQ(Struck(), "");
  EXPECT_EQ(Count(Event()), 0u) << Log();
  ASSERT_EQ(sys::Write(fd, block.data(), block.size()), 65536);
  EXPECT_EQ(Struck(), GetParam().effect);
  std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(
      lines[lines.size() - 2].find("\"event\":\"flash_write\",\"partition\":\"flh1\",\"block\":1,"),
      std::string::npos)
      << Log();
  EXPECT_NE(lines.back().find(Event()), std::string::npos) << Log();
  EXPECT_NE(lines.back().find("\"at\":\"flh1:1\""), std::string::npos) << lines.back();
  ASSERT_EQ(sys::Lseek(fd, 65536, SEEK_SET), 65536);
  ASSERT_EQ(sys::Write(fd, block.data(), block.size()), 65536);
  EXPECT_EQ(Struck(), std::string(GetParam().effect) == "disc" ? "disc" : "");
  EXPECT_EQ(Count(Event()), 1u) << Log();
  sys::Close(fd);
  sys::Close(other);
}

// The ARM build's suite runs under user-mode emulation, which takes a SIGSEGV sent to a thread
// that blocks it for a fault of its own and ends the process: the crash rows stay out there
// (the scenario tests crash real threads of the program through the simulator on every build).
#if defined(__arm__)
#define CRASH_ROW(...)
#else
#define CRASH_ROW(...) __VA_ARGS__,
#endif

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlacedAtBlock,
    ::testing::Values(PlacedCase{{"signal", {"TERM", "flh1", "1"}}, "signal", "T"},
                      PlacedCase{{"signal", {"HUP", "flh1", "1"}}, "signal", "H"},
                      CRASH_ROW(PlacedCase{{"crash", {"player", "flh1", "1"}}, "crash", "S"})
                      PlacedCase{{"disc-removed", {"flh1", "1"}}, "disc_removed", "disc"}));

// signal:SIG:rw strikes from inside the first read-write remount of "/", once.
TEST_F(SimulatedDevice, SignalPlacedAtTheRemountStrikesAtTheFirstReadWriteOne) {
  Configure({{"signal", {"TERM", "rw"}}});
  HeldSignals held;
  ASSERT_EQ(sys::Mount("/dev/flh2", "/", "ext2", 0xc0ed0021, nullptr), 0);  // read-only
  EXPECT_EQ(held.Take(), "");
  ASSERT_EQ(sys::Mount("/dev/flh2", "/", "ext2", 0xc0ed0020, nullptr), 0);
  EXPECT_EQ(held.Take(), "T");
  ASSERT_EQ(sys::Mount("/dev/flh2", "/", "ext2", 0xc0ed0021, nullptr), 0);
  ASSERT_EQ(sys::Mount("/dev/flh2", "/", "ext2", 0xc0ed0020, nullptr), 0);
  EXPECT_EQ(held.Take(), "");
}

using PlacedAtFile = PlacedFault;

// Files and links made in /message are counted by whatever name the program gave them: an
// absolute one, one relative to /message or to another folder; nothing else counts.
TEST_P(PlacedAtFile, StrikesRightAfterItsFileIsCreated) {
  ASSERT_EQ(sys::Mount("/dev/flh2", "/", "ext2", 0xc0ed0020, nullptr), 0);
  WriteFile(device_ + "/message/old.m", "old");
  auto create = [](const char* path) {
    int fd = sys::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return fd >= 0 && sys::Close(fd) == 0;
  };
  auto notCounted = [&] {
    int fd = sys::Open("/message/old.m", O_WRONLY | O_TRUNC);  // opened, not created
    if (fd < 0 || sys::Close(fd) != 0) return false;
    FILE* file = sys::Fopen("/language.dat", "w");  // outside /message
    return file != nullptr && std::fclose(file) == 0 && create("/kel/e.m");
  };
  const std::vector<std::function<bool()>> steps = {
      [&] { return notCounted() && create("/message/a.m"); },
      [&] { return sys::ChDir("/message") == 0 && create("b.m"); },
      [&] { return sys::Symlink("b.m", "c.m") == 0 && notCounted(); },
      [&] { return sys::ChDir("/kel") == 0 && create("../message/d.m"); },
      [&] {
        FILE* file = sys::Fopen("/cdrom/../message/e.m", "w");
        return file != nullptr && std::fclose(file) == 0;
      },
  };
  const std::vector<const char*> paths = {"/message/a.m", "/message/b.m", "/message/c.m",
                                          "/kel/../message/d.m", "/cdrom/../message/e.m"};
  const size_t at = std::stoul(GetParam().fault.args.back());
  for (size_t n = 1; n <= steps.size(); ++n) {
    ASSERT_TRUE(steps[n - 1]()) << "file " << n << ": " << std::strerror(errno);
    const std::string struck = Struck();
    if (n < at) {
      EXPECT_EQ(struck, "") << "file " << n;
      EXPECT_EQ(Count(Event()), 0u) << "file " << n << "\n" << Log();
    } else if (n == at) {
      EXPECT_EQ(struck, GetParam().effect) << "file " << n;
      ASSERT_EQ(Count(Event()), 1u) << Log();
      const std::string last = Lines().back();
      EXPECT_NE(last.find(Event()), std::string::npos) << last;
      EXPECT_NE(
          last.find("\"at\":\"file:" + std::to_string(at) + "\",\"path\":\"" + paths[n - 1] + "\""),
          std::string::npos)
          << last;
    } else {
      EXPECT_EQ(struck, std::string(GetParam().effect) == "disc" ? "disc" : "") << "file " << n;
      EXPECT_EQ(Count(Event()), 1u) << Log();
    }
  }
  sys::ChDir("/");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlacedAtFile,
    ::testing::Values(PlacedCase{{"signal", {"INT", "file", "1"}}, "signal", "I"},
                      PlacedCase{{"signal", {"QUIT", "file", "2"}}, "signal", "Q"},
                      CRASH_ROW(PlacedCase{{"crash", {"player", "file", "3"}}, "crash", "S"})
                      PlacedCase{{"disc-removed", {"file", "4"}}, "disc_removed", "disc"},
                      PlacedCase{{"signal", {"TERM", "file", "5"}}, "signal", "T"}));

TEST(DeviceLog, EscapesEveryByteThatIsNotPrintable) {
  EXPECT_EQ(sim::JsonString(std::string("a\"\\\x01\x7f\xc3\xa9\xff", 8)),
            "\"a\\\"\\\\\\u0001\\u007f\\u00c3\\u00a9\\u00ff\"");
}

}  // namespace
