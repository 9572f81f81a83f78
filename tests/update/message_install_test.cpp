// Installing a message set: the version check, then removal, copying, remounts and their
// failures.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "platform/sim/sim.h"
#include "simulated_device.h"
#include "simulated_sound.h"
#include "audio/audio.h"
#include "update/message_copy.h"
#include "update/message_install.h"

namespace {

using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;
using updatetest::ListingOrder;
using updatetest::UseDevice;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct VersionCase {
  const char* name;
  const char* disc;    // null: missing
  const char* device;  // null: missing
  int same;
  bool missingLine;
};

void PrintTo(const VersionCase& row, std::ostream* os) { *os << row.name; }

class MessageVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(MessageVersion, ComparesTheFirstFourBytesAsNumbers) {
  const VersionCase& c = GetParam();
  std::string device = UseDevice();
  MakeDirs(device + "/cdrom/en-gb/message");
  if (c.disc) WriteFile(device + "/cdrom/en-gb/message/version.dat", c.disc);
  if (c.device) WriteFile(device + "/message/version.dat", c.device);
  testing::internal::CaptureStdout();
  EXPECT_EQ(SameMessageVersion("en-gb"), c.same);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            c.missingLine ? "One version file is missing\n" : "");
}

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
  EXPECT_EQ(SameMessageVersion(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "One version file is missing\n");
}

class MessageSet : public testing::Test {
 protected:
  // The installed set: three message files, the set's files and two that are not messages.
  // The disc's set: five message files, a link, its language and manual files.
  void Prepare(const std::vector<std::string>& faults = {}) {
    device_ = UseDevice(faults);
    for (const char* name : {"upd001.mp3", "upd002.m", "upd003.mpg"})
      WriteFile(device_ + "/message/" + name, "old");
    WriteFile(device_ + "/message/language.dat", "de-de");
    WriteFile(device_ + "/message/version.dat", "12");
    WriteFile(device_ + "/message/notes.txt", "kept");
    WriteFile(device_ + "/language.dat", "de-de");
    WriteFile(device_ + "/manual.dat", "old manual");
    disc_ = device_ + "/cdrom/en-gb/message/";
    MakeDirs(disc_);
    for (int i = 1; i <= 5; ++i) WriteFile(disc_ + "new00" + std::to_string(i) + ".m", "new");
    ::symlink("new001.m", (disc_ + "link01.m").c_str());
    WriteFile(disc_ + "language.dat", "en-gb");
    WriteFile(disc_ + "manual.dat", "new manual");
    WriteFile(disc_ + "version.dat", "12");
    WriteFile(disc_ + "readme.txt", "not copied");
  }

  int Install() {
    testing::internal::CaptureStdout();
    const SetInstall result = InstallMessageSet("en-gb");
    out_ = testing::internal::GetCapturedStdout();
    return result.copied ? result.notInstalled : -1;  // -1: stopped before the copy
  }

  std::string Installed() {
    std::string names;
    for (const std::string& name : ListingOrder(device_ + "/message")) names += name + " ";
    return names;
  }

  bool ReadOnly() { return sim::SharedState().rootReadOnly.load() != 0; }
  bool OldSetIntact() {
    return Exists(device_ + "/message/upd001.mp3") && Exists(device_ + "/message/upd002.m") &&
           Exists(device_ + "/message/upd003.mpg") && Exists(device_ + "/language.dat") &&
           ReadFile(device_ + "/manual.dat") == "old manual";
  }

  std::string device_, disc_, out_;
};

TEST_F(MessageSet, ReplacesTheSetAndMountsReadOnlyAgain) {
  Prepare();
  EXPECT_EQ(Install(), 0);
  for (const char* gone : {"upd001.mp3", "upd002.m", "upd003.mpg", "language.dat"})
    EXPECT_FALSE(Exists(device_ + "/message/" + gone)) << gone;
  EXPECT_EQ(ReadFile(device_ + "/message/version.dat"), "12");
  EXPECT_EQ(ReadFile(device_ + "/message/notes.txt"), "kept");
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(ReadFile(device_ + "/message/new00" + std::to_string(i) + ".m"), "new");
  char target[64] = {0};
  EXPECT_GT(::readlink((device_ + "/message/link01.m").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "new001.m");
  EXPECT_EQ(ReadFile(device_ + "/language.dat"), "en-gb");
  EXPECT_EQ(ReadFile(device_ + "/manual.dat"), "new manual");
  EXPECT_FALSE(Exists(device_ + "/message/readme.txt"));
  EXPECT_TRUE(ReadOnly());
  // The old entries the new set lacks are named as they go; what stays is not.
  EXPECT_EQ(Count(out_, "Removing "), 4) << out_;
  for (const char* gone : {"upd001.mp3", "upd002.m", "upd003.mpg", "language.dat"})
    EXPECT_NE(out_.find("Removing " + std::string(gone) + "\n"), std::string::npos) << gone;
  EXPECT_NE(out_.find("All old messages removed\n"), std::string::npos);
  EXPECT_NE(out_.find(" is a link and was copied correctly\n"), std::string::npos);
  EXPECT_TRUE(out_.ends_with("All old messages removed\nno error!\n")) << out_;
  EXPECT_EQ(Installed().find(".new-"), std::string::npos) << Installed();
}

TEST_F(MessageSet, UnlistableDiscFolderChangesNothing) {
  Prepare({"opendir:/cdrom/en-gb/message"});
  EXPECT_EQ(Install(), -1);
  EXPECT_EQ(out_, "chdir: Input/output error\n");
  EXPECT_TRUE(OldSetIntact());
  EXPECT_TRUE(ReadOnly());
}

TEST_F(MessageSet, UnlistableMessageFolderStopsBeforeRemoving) {
  Prepare({"opendir:/message"});
  EXPECT_EQ(Install(), -1);
  EXPECT_EQ(out_, "dir: Input/output error\n");
  EXPECT_TRUE(OldSetIntact());
  EXPECT_TRUE(ReadOnly());  // nothing was changed: the root goes back to read-only
}

TEST_F(MessageSet, FailedReadWriteRemountLeavesTheOldSet) {
  Prepare({"remount:rw"});
  EXPECT_EQ(Install(), 8);
  EXPECT_EQ(out_.find("remount: Device or resource busy\n"), 0u) << out_;
  EXPECT_NE(out_.find("Open file for write: Read-only file system\nAll files copied\n"),
            std::string::npos);
  // Five files and a link failed; the language and manual files wait for a whole set.
  EXPECT_TRUE(out_.ends_with("8 error(s)!\n")) << out_;
  EXPECT_TRUE(OldSetIntact());
}

TEST_F(MessageSet, FailedRemovalIsReportedAndTheRestGoesOn) {
  Prepare({"remove:/message/upd002.m"});
  EXPECT_EQ(Install(), 0);
  EXPECT_EQ(Count(out_, "remove: Device or resource busy\n"), 1) << out_;
  EXPECT_TRUE(Exists(device_ + "/message/upd002.m"));
  EXPECT_FALSE(Exists(device_ + "/message/upd001.mp3"));
  EXPECT_TRUE(Exists(device_ + "/message/new005.m"));
}

// The disc's set is examined whole before the old set is touched: an entry that cannot be
// examined, or that is not a file or a link, leaves the device as it was.
struct RefusedSet {
  const char* name;
  const char* fault;
  const char* entry;  // made a FIFO when not null
  const char* printed;
};

void PrintTo(const RefusedSet& row, std::ostream* os) { *os << row.name; }

class DiscSetRefused : public MessageSet, public testing::WithParamInterface<RefusedSet> {};

TEST_P(DiscSetRefused, BeforeAnythingChanges) {
  const RefusedSet& c = GetParam();
  Prepare(c.fault ? std::vector<std::string>{c.fault} : std::vector<std::string>{});
  if (c.entry != nullptr) {
    std::string fifo = disc_ + c.entry;
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  }
  EXPECT_EQ(Install(), -1);
  EXPECT_EQ(out_, c.printed);
  EXPECT_TRUE(OldSetIntact());
  EXPECT_FALSE(Exists(device_ + "/message/new001.m"));
  EXPECT_TRUE(ReadOnly());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiscSetRefused,
    testing::Values(RefusedSet{"EntryCannotBeExamined", "lstat:/cdrom/en-gb/message/new003.m", nullptr,
                               "lstat: Input/output error\n"},
                    RefusedSet{"EntryIsAFifo", nullptr, "new003.m",
                               "Pas un fichier ordinaire: new003.m\n"},
                    RefusedSet{"DiscGoneBeforeTheUpdate", "disc-removed:0", nullptr,
                               "chdir: Input/output error\n"}),
    [](const testing::TestParamInfo<RefusedSet>& info) { return info.param.name; });

// The disc goes with the read-write remount: looked at again right before the removal,
// so the device keeps its old set whole.
TEST_F(MessageSet, DiscRemovedAtTheRemountKeepsTheOldSet) {
  Prepare({"disc-vanished:rw"});
  EXPECT_EQ(Install(), -1);
  EXPECT_EQ(out_, "chdir: Input/output error\n");  // the disc's folder, its medium gone
  EXPECT_TRUE(OldSetIntact());
  EXPECT_TRUE(ReadOnly());
}

// An entry that was there a moment ago and is gone when it is copied (the disc pulled out
// during the copying) is a failed copy, never a silent success.
TEST_F(MessageSet, EntryGoneDuringTheCopyIsAnError) {
  Prepare();
  ASSERT_EQ(::chdir(disc_.c_str()), 0);
  ASSERT_EQ(::unlink((disc_ + "new003.m").c_str()), 0);
  sim::SharedState().rootReadOnly = 0;
  testing::internal::CaptureStdout();
  const CopyResult result = CopyMessageEntry("new003.m", "/message/new003.m");
  out_ = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, CopyResult::kSourceFailed);
  EXPECT_EQ(out_, "lstat: No such file or directory\n");
  EXPECT_FALSE(Exists(device_ + "/message/new003.m"));
}

TEST_F(MessageSet, FailedReadOnlyRemountStillReportsTheOutcome) {
  Prepare({"remount:ro"});
  EXPECT_EQ(Install(), 0);
  EXPECT_TRUE(out_.ends_with("mount read-only: Device or resource busy\nno error!\n")) << out_;
  EXPECT_FALSE(ReadOnly());
}

// A failed entry keeps its old file and the copy goes on: every other new file is installed,
// the error count is the number of entries not installed, and since the set is not whole the
// old files it lacks, /language.dat and /manual.dat stay as they were. Nothing temporary is
// left behind.
struct FailedEntryCase {
  const char* name;
  const char* fault;  // before the path
  bool link;          // the failing entry is the link, else new003.m
  const char* folder;  // where the fault's path lies: the disc, the temporary name, the installed
};

constexpr char kDisc[] = "/cdrom/en-gb/message/";
constexpr char kTemporary[] = "/message/.new-";

void PrintTo(const FailedEntryCase& row, std::ostream* os) { *os << row.name; }

class FailedEntry : public MessageSet, public testing::WithParamInterface<FailedEntryCase> {};

TEST_P(FailedEntry, KeepsItsOldFileAndTheCopyGoesOn) {
  const FailedEntryCase& c = GetParam();
  Prepare();
  const std::string name = c.link ? "link01.m" : "new003.m";
  WriteFile(device_ + "/message/" + name, "old " + name);
  std::string path = c.folder + name;
  updatetest::ConfigureDevice(device_, {std::string(c.fault) + ":" + path});

  EXPECT_EQ(Install(), 3);
  EXPECT_TRUE(out_.ends_with("All files copied\n3 error(s)!\n")) << out_;
  EXPECT_TRUE(ReadOnly());
  EXPECT_EQ(ReadFile(device_ + "/message/" + name), "old " + name);
  for (int i = 1; i <= 5; ++i) {
    std::string other = "new00" + std::to_string(i) + ".m";
    if (other != name) EXPECT_EQ(ReadFile(device_ + "/message/" + other), "new") << other;
  }
  EXPECT_TRUE(OldSetIntact());
  EXPECT_EQ(ReadFile(device_ + "/language.dat"), "de-de");
  EXPECT_EQ(Installed().find(".new-"), std::string::npos) << Installed();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedEntry,
    testing::Values(FailedEntryCase{"SourceUnreadable", "read-error", false, kDisc},
                    FailedEntryCase{"DestinationUnwritable", "write-error", false, kTemporary},
                    FailedEntryCase{"NotRenamed", "rename", false, "/message/"},
                    FailedEntryCase{"LinkUnreadable", "readlink", true, kDisc},
                    FailedEntryCase{"LinkNotCreated", "symlink", true, kTemporary}),
    [](const testing::TestParamInfo<FailedEntryCase>& info) { return info.param.name; });

// Every twentieth file copied, the copying waits until the key clicks queued so far have
// been played: thirty files wait once, nineteen never. Five minutes of clicks are queued
// before the update (the click queue holds two blocks, and a third plays); at this speed they
// outlast the copying even on an emulated core, so only the wait empties the queue before the
// copying ends.
struct PaceCase {
  const char* name;
  int files;
  bool waited;
};

void PrintTo(const PaceCase& row, std::ostream* os) { *os << row.name; }

class CopyPace : public testing::TestWithParam<PaceCase> {};

TEST_P(CopyPace, WaitsForTheClicksAfterTheTwentiethFile) {
  constexpr int kClickBlocks = 3;
  constexpr int kRate = 22050;
  constexpr int kBlockSeconds = 100;
  testsupport::SimulatedSound sound = testsupport::ConfigureSimulatedSound(50);
  ASSERT_EQ(InitAudio(), 0);
  WriteFile(sound.device + "/message/version.dat", "12");
  std::string disc = sound.device + "/cdrom/en-gb/message/";
  MakeDirs(disc);
  for (int i = 0; i < GetParam().files; ++i) WriteFile(disc + "f" + std::to_string(100000 + i) + ".m", "new");
  for (int block = 0; block < kClickBlocks; ++block)
    QueueAudioBlock(testsupport::BlockOf(std::vector<int16_t>(kBlockSeconds * kRate, 0)),
                    kRate | (block == 0 ? AUDIO_START : 0), 3);
  testing::internal::CaptureStdout();
  const SetInstall install = InstallMessageSet("en-gb");
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(install.copied);
  EXPECT_EQ(install.notInstalled, 0);
  EXPECT_EQ(AudioQueueCount(3) == 0, GetParam().waited);
}

INSTANTIATE_TEST_SUITE_P(Files, CopyPace,
                         testing::Values(PaceCase{"Thirty", 30, true}, PaceCase{"Nineteen", 19, false}),
                         [](const testing::TestParamInfo<PaceCase>& info) { return info.param.name; });

}  // namespace
