// A device that holds keys reads the disc through one reader: a file the manifest lists must be
// there and be a regular file, its links are followed as the manifest's lookup follows them, a
// key folder it cannot read refuses every disc, and a refusal met while writing stops the write.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"
#include "signed_disc.h"

namespace {

using testsupport::SimResult;
using updatetest::DiscRefusedIn;
using updatetest::HandedOver;
using updatetest::Remounts;
using updatetest::Scenario;

constexpr size_t kBlock = 65536;

std::string Prompt(char code) {
  return std::string("\x22\x56\x00\x00", 4) + std::string(400, code);
}

bool NothingPlayedAfterTheRefusal(const SimResult& run) {
  bool refused = false;
  for (const std::string& line : run.log) {
    refused = refused || line.find("\"event\":\"refusal_sound\"") != std::string::npos;
    if (refused && line.find("\"event\":\"message\"") != std::string::npos) return false;
  }
  return refused;
}

void Remove(Scenario& s, const std::string& path) {
  ::unlink((s.device + path).c_str());
}

// A firmware disc whose images lie in kel/ (or behind it), with the prompts of the run.
class SignedDoorRun : public testing::Test {
 public:
  void SetUp() override {
    s.Disc("kel/flh0", std::string(kBlock, 'L'));
    s.Disc("kel/flh1", std::string(kBlock, 'K'));
    s.Disc("kel/update.img", std::string(2 * kBlock, 'R'));
    s.Disc("kel/version.dat", "2.1.0\n");
    for (const char* id :
         {msgid::kGreeting, msgid::kUpdateStarted, msgid::kDiscVersion, msgid::kWritingStarts,
          msgid::kFirmwareDone, msgid::kHandOver, msgid::kFlashError, msgid::kWritingTakesTime})
      s.Disc(std::string("gener/") + id + ".m", Prompt(id[5]));
    s.File("/kel/version.dat", "2.0.5\n");
  }
  bool Untouched() {
    const std::string erased(4 * kBlock, '\xff');
    for (int n = 0; n < 3; ++n)
      if (s.Read("/dev/flh" + std::to_string(n)) != erased) return false;
    return true;
  }

  Scenario s;
};

struct DoorCase {
  const char* name;
  std::function<void(Scenario&)> beforeSigning;
  std::function<void(Scenario&)> afterSigning;
  const char* printed;
};

class SignedDiscRefusedAtTheDoor : public SignedDoorRun,
                                   public testing::WithParamInterface<DoorCase> {};

TEST_P(SignedDiscRefusedAtTheDoor, WritesAndPlaysNothingMore) {
  if (GetParam().beforeSigning) GetParam().beforeSigning(s);
  updatetest::SignDisc(s, "maker");
  updatetest::TrustKey(s, "maker");
  GetParam().afterSigning(s);
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(DiscRefusedIn(run)) << run.out;
  EXPECT_NE(run.out.find(GetParam().printed), std::string::npos) << run.out;
  EXPECT_TRUE(Untouched()) << run.out;
  EXPECT_TRUE(NothingPlayedAfterTheRefusal(run));
  EXPECT_EQ(Remounts(run), std::vector<std::string>{});
}

// kel/ a signed link to another folder: the boot loader's absence there is the disc's
// alteration, not "no boot loader on this disc".
void KelThroughALink(Scenario& s) {
  ASSERT_EQ(::rename((s.device + "/cdrom/kel").c_str(), (s.device + "/cdrom/firmware").c_str()), 0);
  ASSERT_EQ(::symlink("firmware", (s.device + "/cdrom/kel").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ListedFiles, SignedDiscRefusedAtTheDoor,
    testing::Values(
        DoorCase{"BootLoaderMissingBehindALinkedFolder", KelThroughALink,
                 [](Scenario& s) { Remove(s, "/cdrom/firmware/flh0"); },
                 "missing: /cdrom/kel/flh0"},
        DoorCase{"KernelMissingBehindALinkedFolder", KelThroughALink,
                 [](Scenario& s) { Remove(s, "/cdrom/firmware/flh1"); },
                 "missing: /cdrom/kel/flh1"},
        DoorCase{"ListedPromptMissing", nullptr,
                 [](Scenario& s) { Remove(s, "/cdrom/gener/spe001.m"); },
                 "missing: /cdrom/gener/spe001.m"},
        DoorCase{"ListedPromptIsAFifo", nullptr,
                 [](Scenario& s) {
                   Remove(s, "/cdrom/gener/spe001.m");
                   ASSERT_EQ(::mkfifo((s.device + "/cdrom/gener/spe001.m").c_str(), 0644), 0);
                 },
                 "/cdrom/gener/spe001.m: not a regular file"},
        DoorCase{"ListedPromptIsAFolder", nullptr,
                 [](Scenario& s) {
                   Remove(s, "/cdrom/gener/spe001.m");
                   ASSERT_EQ(::mkdir((s.device + "/cdrom/gener/spe001.m").c_str(), 0755), 0);
                 },
                 "/cdrom/gener/spe001.m: not a regular file"},
        DoorCase{"RootImageUnlistedIsRefusedBeforeTheDialogue", nullptr,
                 [](Scenario& s) { s.Disc("kel/update.img", std::string(3 * kBlock, 'X')); },
                 "altered: /cdrom/kel/update.img"}),
    [](const testing::TestParamInfo<DoorCase>& info) { return std::string(info.param.name); });

// An unlisted or changed image is refused before anything is said about the update: no
// version, no downgrade question.
TEST_F(SignedDoorRun, ImageRefusedBeforeTheDialogue) {
  updatetest::SignDisc(s, "maker");
  updatetest::TrustKey(s, "maker");
  s.Disc("kel/flh0", std::string(kBlock / 2, 'X'));
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(DiscRefusedIn(run)) << run.out;
  for (const std::string& id : updatetest::Spoken(run))
    EXPECT_NE(id, msgid::kDiscVersion) << run.out;
}

// What the device's key folder is, and whether the signed disc installs.
struct KeyFolderCase {
  const char* name;
  std::function<void(Scenario&)> make;
  bool installs;
  const char* printed;  // on a refusal
};

class KeyFolder : public SignedDoorRun, public testing::WithParamInterface<KeyFolderCase> {};

TEST_P(KeyFolder, OnlyAMissingFolderMeansNoKeys) {
  updatetest::SignDisc(s, "maker");
  GetParam().make(s);
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_EQ(DiscRefusedIn(run), !GetParam().installs) << run.out;
  EXPECT_EQ(Untouched(), !GetParam().installs) << run.out;
  if (!GetParam().installs)
    EXPECT_NE(run.out.find(GetParam().printed), std::string::npos) << run.out;
}

// Valid keys that sign nothing here, then the maker's, in a folder of `others` + 1 keys.
void ManyKeys(Scenario& s, int others) {
  for (int i = 0; i < others; ++i) {
    char hex[65];
    for (int d = 0; d < 64; ++d) hex[d] = "0123456789abcdef"[(i * 7 + d * 13) % 16];
    hex[64] = '\0';
    s.File("/etc/update-keys/other" + std::to_string(i) + ".pub", std::string(hex) + "\n");
  }
  updatetest::TrustKey(s, "maker");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, KeyFolder,
    testing::Values(
        KeyFolderCase{"Missing", [](Scenario&) {}, true, ""},
        KeyFolderCase{"NotAFolder", [](Scenario& s) { s.File("/etc/update-keys", "maker\n"); },
                      false, "key folder unreadable: /etc/update-keys"},
        KeyFolderCase{"DanglingLink",
                      [](Scenario& s) {
                        testsupport::MakeDirs(s.device + "/etc");
                        ASSERT_EQ(::symlink("gone", (s.device + "/etc/update-keys").c_str()), 0);
                      },
                      false, "key folder unreadable: /etc/update-keys"},
        KeyFolderCase{"Unlistable",
                      [](Scenario& s) {
                        updatetest::TrustKey(s, "maker");
                        s.faults.push_back("opendir:/etc/update-keys");
                      },
                      false, "key folder unreadable: /etc/update-keys"},
        KeyFolderCase{"AHundredAndOneKeys", [](Scenario& s) { ManyKeys(s, 100); }, true, ""},
        KeyFolderCase{"KeyFileNamedDotPub",
                      [](Scenario& s) {
                        s.File("/etc/update-keys/.pub",
                               testsupport::ReadFile(updatetest::KeyPair("maker") + ".pub"));
                      },
                      true, ""}),
    [](const testing::TestParamInfo<KeyFolderCase>& info) { return std::string(info.param.name); });

// A prompt the run had not held, found altered while the root image is written (a key into a
// full key ring makes the keypad say "101165"): the disc is refused there, and the write stops at
// its next block instead of running to the end (on a machine slow to begin the write, the
// refusal may come first: then nothing is written at all).
TEST_F(SignedDoorRun, RefusalDuringTheWriteStopsIt) {
  Scenario big(420 * static_cast<long>(kBlock));
  s = big;
  SetUp();
  const std::string root(400 * kBlock, 'R');
  s.Disc("kel/update.img", root);
  s.Disc("gener/101165.m", Prompt('z'));
  updatetest::SignDisc(s, "maker");
  updatetest::TrustKey(s, "maker");
  s.Disc("gener/101165.m", Prompt('y'));  // same size, other bytes
  // A key flood once the writing began: the key ring fills, and a key beyond it is refused
  // aloud.
  // Keys from about when the write begins on, through the whole write: the ring fills wherever
  // the write has got to by then, so the refusal comes before the write ends on any machine.
  s.keys = "after upd037\nwait 1500\n";
  for (int i = 0; i < 400; ++i) s.keys += "wait 10\ntap alt1\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  // Refused for the prompt (the refusal's tones themselves may be cut off by the flood's own
  // refused keys, which flush what is queued).
  EXPECT_NE(run.out.find("Disque refuse: altered: /cdrom/gener/101165.m"), std::string::npos)
      << run.out;
  const std::string written = s.Read("/dev/flh2");
  // A write that had begun says that it stopped.
  if (written.substr(0, kBlock) == root.substr(0, kBlock))
    EXPECT_NE(run.out.find("Disque refuse: ecriture arretee"), std::string::npos) << run.out;
  EXPECT_FALSE(written.substr(0, root.size()) == root) << "the whole image was written";
  for (size_t at = 0; at < root.size(); at += kBlock) {
    std::string block = written.substr(at, kBlock);
    EXPECT_TRUE(block == root.substr(at, kBlock) || block == std::string(kBlock, '\xff')) << at;
  }
  for (const std::string& id : updatetest::Spoken(run)) EXPECT_NE(id, msgid::kFirmwareDone);
}

// A signed language disc whose English set lost a message and gained another of the same
// count, or had a file grow: refused before the menu, so nothing of the disc is said and the
// installed set stays.
struct MenuCase {
  const char* name;
  std::function<void(Scenario&)> alter;
  const char* printed;
};

class SignedLanguageMenu : public testing::TestWithParam<MenuCase> {};

TEST_P(SignedLanguageMenu, IsRefusedBeforeTheMenuStarts) {
  Scenario s;
  s.Disc("language.dat", "en-gb\n");
  for (int i = 1; i <= 5; ++i)
    s.Disc("en-gb/message/new00" + std::to_string(i) + ".m", Prompt('0' + i));
  s.Disc("en-gb/message/version.dat", "12\n");
  for (const char* id :
       {msgid::kGreeting, msgid::kUpdateStarted, msgid::kLanguageMenuKeys, msgid::kHandOver})
    s.Disc(std::string("gener/") + id + ".m", Prompt(id[5]));
  s.File("/message/old001.m", "old");
  s.File("/message/version.dat", "12\n");
  s.File("/language.dat", "de-de");
  s.keys = "after upd008\ntap confirm\n";
  updatetest::SignDisc(s, "maker");
  updatetest::TrustKey(s, "maker");
  GetParam().alter(s);
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(DiscRefusedIn(run)) << run.out;
  EXPECT_NE(run.out.find(GetParam().printed), std::string::npos) << run.out;
  EXPECT_TRUE(updatetest::Spoken(run).empty()) << run.out;
  EXPECT_EQ(s.Read("/message/old001.m"), "old");
  EXPECT_FALSE(s.Exists("/message/new001.m"));
  EXPECT_EQ(Remounts(run), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    AlteredSets, SignedLanguageMenu,
    testing::Values(MenuCase{"SameCountOtherName",
                             [](Scenario& s) {
                               Remove(s, "/cdrom/en-gb/message/new005.m");
                               s.Disc("en-gb/message/new009.m", Prompt('9'));
                             },
                             "not in the manifest: /cdrom/en-gb/message/new009.m"},
                    MenuCase{"MessageGrew",
                             [](Scenario& s) {
                               Remove(s, "/cdrom/en-gb/message/new002.m");
                               s.Disc("en-gb/message/new002.m", Prompt('2') + "more");
                             },
                             "altered: /cdrom/en-gb/message/new002.m"},
                    MenuCase{"MessageRemoved",
                             [](Scenario& s) { Remove(s, "/cdrom/en-gb/message/new003.m"); },
                             "message set not whole: /cdrom/en-gb/message"}),
    [](const testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

}  // namespace
