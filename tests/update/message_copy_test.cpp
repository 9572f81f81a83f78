// Copying one entry of a disc message folder: a file of several buffers, an empty one, links,
// and the failures of each.
#include <unistd.h>

#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "platform/sim/sim.h"
#include "simulated_device.h"
#include "update/message_copy.h"

namespace {

using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;
using updatetest::UseDevice;

// Fixture for copying a single entry inside a simulated device. SetUp gets the device's root
// folder from UseDevice and adds the disc's message folder below it. The tests then prepare and
// check files through device_ + path, while CopyFile and CopyLink are given the bare device path,
// such as /message/upd005.m. A derived fixture overrides Faults() to choose which calls fail;
// SetUp runs after construction, so the virtual call reaches the override.
class CopyTest : public testing::Test {
 protected:
  void SetUp() override { device_ = UseDevice(Faults()); MakeDirs(device_ + "/cdrom/en-gb/message"); }
  virtual std::vector<std::string> Faults() { return {}; }
  std::string device_;
};

TEST_F(CopyTest, FileOfSeveralBuffers) {
  std::string contents(150000, 'x');
  // The period of 253 does not divide a power-of-two buffer size, so a repeated or swapped buffer
  // would show: the byte at offset 65536 is 9, not 0.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i % 253);
  WriteFile(device_ + "/cdrom/en-gb/message/upd005.m", contents);
  // CopyFile does not remount the root itself; with this flag at 1 the destination cannot be
  // opened, as OpenFailures shows.
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/upd005.m", "/message/upd005.m"), CopyResult::kCopied);
  // One R and one W for each buffer: 150000 bytes take three rounds.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File /cdrom/en-gb/message/upd005.m RWRWRW\n");
  EXPECT_EQ(ReadFile(device_ + "/message/upd005.m"), contents);
}

TEST_F(CopyTest, EmptyFile) {
  WriteFile(device_ + "/cdrom/en-gb/message/upd005.m", "");
  // The longer old file shows that the copy truncates its destination even when there is nothing
  // to write.
  WriteFile(device_ + "/message/upd005.m", "old contents");
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/upd005.m", "/message/upd005.m"), CopyResult::kCopied);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File /cdrom/en-gb/message/upd005.m \n");
  EXPECT_EQ(ReadFile(device_ + "/message/upd005.m"), "");
}

TEST_F(CopyTest, OpenFailures) {
  WriteFile(device_ + "/cdrom/en-gb/message/upd005.m", "abc");
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  // The missing source is reported before any destination error.
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/none.m", "/message/none.m"), CopyResult::kSourceFailed);
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/upd005.m", "/nowhere/upd005.m"), CopyResult::kDestinationFailed);
  // From here the same valid source fails only because the root is read-only.
  sim::SharedState().rootReadOnly = 1;
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/upd005.m", "/message/upd005.m"), CopyResult::kDestinationFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Open file for read: No such file or directory\n"
            "Open file for write: No such file or directory\n"
            "Open file for write: Read-only file system\n");
  EXPECT_FALSE(Exists(device_ + "/message/upd005.m"));
}

class CopyFaults : public CopyTest {
  std::vector<std::string> Faults() override {
    // The number after the path is a byte offset: the first 65536 bytes of bad.m are copied,
    // printing RW, and the next read fails. full.m has no offset and fails at its first write,
    // after a single R.
    return {"read-error:/cdrom/en-gb/message/bad.m:65536", "write-error:/message/full.m"};
  }
};

TEST_F(CopyFaults, ReadAndWriteFailures) {
  WriteFile(device_ + "/cdrom/en-gb/message/bad.m", std::string(100000, 'b'));
  WriteFile(device_ + "/cdrom/en-gb/message/full.m", "abc");
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/bad.m", "/message/bad.m"), CopyResult::kReadFailed);
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/full.m", "/message/full.m"), CopyResult::kWriteFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File /cdrom/en-gb/message/bad.m RWnot readable\n"
            "File /cdrom/en-gb/message/full.m Rnot writable\n");
}

struct LinkCase {
  const char* name;
  size_t targetLength;
};

void PrintTo(const LinkCase& row, std::ostream* os) { *os << row.name; }

class LinkCopy : public CopyTest, public testing::WithParamInterface<LinkCase> {};

// Targets of any length come out exactly as they went in.
TEST_P(LinkCopy, TargetIsReproduced) {
  std::string target(GetParam().targetLength, 't');
  // Overwrites the last two characters, so the length stays as given: 8 becomes "tttttt.m".
  // Lengths below 2 would make the position wrap and replace throw.
  target.replace(target.size() - 2, 2, ".m");
  // The target does not exist; a symbolic link can be made and read without it.
  ASSERT_EQ(::symlink(target.c_str(), (device_ + "/cdrom/en-gb/message/link01.m").c_str()), 0);
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CopyLink("/cdrom/en-gb/message/link01.m", "/message/link01.m"), CopyResult::kCopied);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File /cdrom/en-gb/message/link01.m is a link and was copied correctly\n");
  // readlink adds no terminator, so the zeroed buffer and the byte held back supply it.
  char read[4096] = {0};
  ASSERT_GT(::readlink((device_ + "/message/link01.m").c_str(), read, sizeof read - 1), 0);
  EXPECT_EQ(std::string(read), target);
}

INSTANTIATE_TEST_SUITE_P(Targets, LinkCopy,
                         testing::Values(LinkCase{"Short", 8}, LinkCase{"ThirtyOne", 31},
                                         LinkCase{"ThirtyTwo", 32}, LinkCase{"Long", 200}),
                         [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

class LinkFaults : public CopyTest {
  std::vector<std::string> Faults() override {
    return {"readlink:/cdrom/en-gb/message/unread.m", "symlink:/message/uncreated.m"};
  }
};

TEST_F(LinkFaults, ReadOrCreateFailures) {
  std::string disc = device_ + "/cdrom/en-gb/message/";
  ASSERT_EQ(::symlink("upd005.m", (disc + "unread.m").c_str()), 0);
  ASSERT_EQ(::symlink("upd005.m", (disc + "uncreated.m").c_str()), 0);
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  // A link that cannot be read leaves nothing to create: creating it fails as well.
  EXPECT_EQ(CopyLink("/cdrom/en-gb/message/unread.m", "/message/unread.m"), CopyResult::kDestinationFailed);
  EXPECT_EQ(CopyLink("/cdrom/en-gb/message/uncreated.m", "/message/uncreated.m"), CopyResult::kDestinationFailed);
  // The opening words are printed without a newline before the link is read, so each error message
  // follows them on the same line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File /cdrom/en-gb/message/unread.m is a linkreadlink: Input/output error\n"
            "symlink: No such file or directory\n and was NOT copied correctly\n"
            "File /cdrom/en-gb/message/uncreated.m is a linksymlink: Input/output error\n"
            " and was NOT copied correctly\n");
  EXPECT_FALSE(Exists(device_ + "/message/unread.m"));
  EXPECT_FALSE(Exists(device_ + "/message/uncreated.m"));
}

}  // namespace
