// Message files: the name rule, where they go, the version check, and copying one entry.
#include <unistd.h>

#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "platform/sim/sim.h"
#include "simulated_device.h"
#include "update/message_update.h"

namespace {

using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;
using updatetest::UseDevice;

// Checks the name rule, the version comparison and the copying of single files and links against a
// simulated device folder. Files are planted and read back through host paths under the folder
// UseDevice returns, while the functions under test get the paths as the device sees them, such as
// /message/upd005.m. Printed output is captured and compared whole, so wording and order count as
// much as the return value. The copy tests clear rootReadOnly before a copy that should reach the
// destination, and derived fixtures inject failures by overriding Faults().
struct NameCase {
  const char* name;
  bool message;
  const char* destination;  // "" when not copied
};

TEST(MessageFiles, NameRuleAndDestination) {
  // Six or seven characters before ".m" pass, as in upd005.m and 1011650.mpg; the five of upd05.m
  // do not. Being a message and being copied are separate answers: language.dat and manual.dat
  // fail the name rule yet go to the root, while version.dat fails it and is not copied.
  const NameCase cases[] = {
      {"upd005.m", true, "/message/upd005.m"},       {"upd005.mp3", true, "/message/upd005.mp3"},
      {"1011650.mpg", true, "/message/1011650.mpg"}, {"abcdef.mx", true, "/message/abcdef.mx"},
      {"upd05.m", false, ""},                        {"upd005.", false, ""},
      {"upd005.wav", false, ""},                     {"upd0055.w", false, ""},
      {"version.dat", false, ""},                    {"language.dat", false, "/language.dat"},
      {"manual.dat", false, "/manual.dat"},          {"readme.txt", false, ""},
      {".", false, ""},                              {"..", false, ""},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(IsMessageFile(c.name), c.message) << c.name;
    char destination[300] = "";
    bool copied = MessageDestination(c.name, destination, sizeof destination);
    // An empty expected destination stands for a false return; the buffer is compared only after a
    // true one.
    EXPECT_EQ(copied, *c.destination != '\0') << c.name;
    if (copied) EXPECT_STREQ(destination, c.destination) << c.name;
  }
}

struct VersionCase {
  // Also becomes part of the generated test name, so it may hold only letters, digits and
  // underscores.
  const char* name;
  const char* disc;    // null: missing
  const char* device;  // null: missing
  int same;
  bool missingLine;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const VersionCase& row, std::ostream* os) { *os << row.name; }

class MessageVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(MessageVersion, ComparesTheFirstFourBytesAsNumbers) {
  const VersionCase& c = GetParam();
  std::string device = UseDevice();
  MakeDirs(device + "/cdrom/en-gb/message");
  // Null skips the write, so the file is missing, while "" creates an empty file. The two differ
  // in outcome: both give 0, but only a missing file prints the line.
  if (c.disc) WriteFile(device + "/cdrom/en-gb/message/version.dat", c.disc);
  if (c.device) WriteFile(device + "/message/version.dat", c.device);
  testing::internal::CaptureStdout();
  EXPECT_EQ(SameMessageVersion("en-gb"), c.same);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            c.missingLine ? "One version file is missing\n" : "");
}

// "0012\n" and "12" both read as 12 and match. "00125" is cut to "0012", again 12, so its fifth
// digit has no effect.
INSTANTIATE_TEST_SUITE_P(
    Files, MessageVersion,
    testing::Values(VersionCase{"Equal", "0012\n", "12", 1, false},
                    VersionCase{"OnlyFourBytesCount", "00125", "0012", 1, false},
                    VersionCase{"Different", "13", "12", 0, false},
                    VersionCase{"DiscEmpty", "", "12", 0, false},
                    VersionCase{"DeviceEmpty", "12", "", 0, false},
                    VersionCase{"DiscMissing", nullptr, "12", 0, true},
                    VersionCase{"DeviceMissing", "12", nullptr, 0, true}),
    [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST(MessageVersionOfNoFolder, CountsAsMissing) {
  UseDevice();
  testing::internal::CaptureStdout();
  // A null folder takes the same outcome as an absent version file: 0 and the same printed line.
  EXPECT_EQ(SameMessageVersion(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "One version file is missing\n");
}

class CopyTest : public testing::Test {
 protected:
  // Calling Faults() here and not in a constructor lets the override of a derived fixture take
  // effect, since the object is complete by now.
  void SetUp() override { device_ = UseDevice(Faults()); MakeDirs(device_ + "/cdrom/en-gb/message"); }
  virtual std::vector<std::string> Faults() { return {}; }
  std::string device_;
};

TEST_F(CopyTest, FileOfSeveralBuffers) {
  std::string contents(150000, 'x');
  // The period 253 does not divide 65536, so a block that is repeated, dropped or written out of
  // order changes the contents.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i % 253);
  WriteFile(device_ + "/cdrom/en-gb/message/upd005.m", contents);
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/upd005.m", "/message/upd005.m"), 0);
  // One RW pair for each block: 150000 bytes make 65536 + 65536 + 18928, hence three.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File /cdrom/en-gb/message/upd005.m RWRWRW\n");
  EXPECT_EQ(ReadFile(device_ + "/message/upd005.m"), contents);
}

TEST_F(CopyTest, EmptyFile) {
  WriteFile(device_ + "/cdrom/en-gb/message/upd005.m", "");
  // The older, longer contents show that copying an empty file truncates the destination.
  WriteFile(device_ + "/message/upd005.m", "old contents");
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/upd005.m", "/message/upd005.m"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File /cdrom/en-gb/message/upd005.m \n");
  EXPECT_EQ(ReadFile(device_ + "/message/upd005.m"), "");
}

TEST_F(CopyTest, OpenFailures) {
  WriteFile(device_ + "/cdrom/en-gb/message/upd005.m", "abc");
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/none.m", "/message/none.m"), 1);
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/upd005.m", "/nowhere/upd005.m"), 2);
  sim::SharedState().rootReadOnly = 1;
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/upd005.m", "/message/upd005.m"), 2);
  // No "File ..." line appears, because it is printed only once both files are open.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Open file for read: No such file or directory\n"
            "Open file for write: No such file or directory\n"
            "Open file for write: Read-only file system\n");
  EXPECT_FALSE(Exists(device_ + "/message/upd005.m"));
}

class CopyFaults : public CopyTest {
  std::vector<std::string> Faults() override {
    // The read fault carries a byte offset: the first 65536 bytes can be read, and the next read
    // fails.
    return {"read-error:/cdrom/en-gb/message/bad.m:65536", "write-error:/message/full.m"};
  }
};

TEST_F(CopyFaults, ReadAndWriteFailures) {
  WriteFile(device_ + "/cdrom/en-gb/message/bad.m", std::string(100000, 'b'));
  WriteFile(device_ + "/cdrom/en-gb/message/full.m", "abc");
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/bad.m", "/message/bad.m"), 3);
  EXPECT_EQ(CopyFile("/cdrom/en-gb/message/full.m", "/message/full.m"), 4);
  // Each letter follows its successful step. bad.m gets through one full block before the read
  // fails with 3; full.m is read, then fails at the write with 4.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File /cdrom/en-gb/message/bad.m RWnot readable\n"
            "File /cdrom/en-gb/message/full.m Rnot writable\n");
}

struct LinkCase {
  const char* name;
  size_t targetLength;
};

void PrintTo(const LinkCase& row, std::ostream* os) { *os << row.name; }

// CopyTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class LinkCopy : public CopyTest, public testing::WithParamInterface<LinkCase> {};

// Targets of any length come out exactly as they went in.
TEST_P(LinkCopy, TargetIsReproduced) {
  std::string target(GetParam().targetLength, 't');
  // Overwrites the last two characters, keeping the length: 8 gives "tttttt.m". Lengths below 2
  // would underflow the position.
  target.replace(target.size() - 2, 2, ".m");
  // The target need not exist, since the link itself is copied and not what it points to.
  ASSERT_EQ(::symlink(target.c_str(), (device_ + "/cdrom/en-gb/message/link01.m").c_str()), 0);
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CopyLink("/cdrom/en-gb/message/link01.m", "/message/link01.m"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File /cdrom/en-gb/message/link01.m is a link and was copied correctly\n");
  // readlink does not terminate its result; the zeroed buffer and the byte held back do.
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
    // Each fault names the path its call works on: the disc's link for readlink, the new link for
    // symlink.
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
  EXPECT_EQ(CopyLink("/cdrom/en-gb/message/unread.m", "/message/unread.m"), 2);
  EXPECT_EQ(CopyLink("/cdrom/en-gb/message/uncreated.m", "/message/uncreated.m"), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File /cdrom/en-gb/message/unread.m is a linkreadlink: Input/output error\n"
            "symlink: No such file or directory\n and was NOT copied correctly\n"
            "File /cdrom/en-gb/message/uncreated.m is a linksymlink: Input/output error\n"
            " and was NOT copied correctly\n");
  EXPECT_FALSE(Exists(device_ + "/message/unread.m"));
  EXPECT_FALSE(Exists(device_ + "/message/uncreated.m"));
}

}  // namespace
