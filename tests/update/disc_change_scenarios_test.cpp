// A drive that serves other bytes on a later read of the same file (the simulator's
// disc-change fault): what the device writes, plays and decides must come from the bytes it
// checked, and a change met while writing stops the write there, said.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"
#include "signed_disc.h"
#include "trust/manifest.h"

namespace {

using testsupport::SimResult;
using updatetest::HandedOver;
using updatetest::Scenario;
using updatetest::Spoken;

constexpr size_t kBlock = 65536;
const std::string kErased(4 * kBlock, '\xff');

std::string Prompt(char code) {
  return std::string("\x22\x56\x00\x00", 4) + std::string(400, code);
}

// Three blocks of the root image, each of its own bytes.
std::string RootImage() {
  return std::string(kBlock, 'R') + std::string(kBlock, 'S') + std::string(kBlock, 'T');
}

int32_t RecordField(const std::string& bootLoader, int field) {
  int32_t value;
  std::memcpy(&value, bootLoader.data() + 16 + 4 * field, sizeof value);
  return value;
}

// Every block of `partition` is erased or the image's own block: no changed byte reached it.
bool OnlyTheImageOrErased(const std::string& partition, const std::string& image) {
  for (size_t at = 0; at < partition.size(); at += kBlock) {
    std::string block = partition.substr(at, kBlock);
    if (block == kErased.substr(0, kBlock)) continue;
    if (at >= image.size() || block != image.substr(at, kBlock)) return false;
  }
  return true;
}

// A firmware disc (2.1.0) with a serial number file and the prompts of the run, signed, on a
// device of 2.2.0 that holds the key: a downgrade, asked about.
class ChangedDiscRun : public testing::Test {
 public:
  void SetUp() override {
    s.Disc("kel/flh0", std::string(kBlock, 'L'));
    s.Disc("kel/flh1", std::string(kBlock, 'K'));
    s.Disc("kel/update.img", RootImage());
    s.Disc("kel/version.dat", "2.1.0\n");
    s.Disc("serial.dat", "12-3456-78901");
    for (const char* id : {msgid::kGreeting, msgid::kUpdateStarted, msgid::kDiscVersion,
                           msgid::kDowngrade, msgid::kDowngradeConfirm, msgid::kDowngradeDecline,
                           msgid::kWritingStarts, msgid::kFirmwareDone, msgid::kHandOver,
                           msgid::kFlashError, msgid::kSerialFour, msgid::kSerialSix})
      s.Disc(std::string("gener/") + id + ".m", Prompt(id[5]));
    s.File("/kel/version.dat", "2.2.0\n");
    // Yes to the downgrade; the serial number typed in whole (2, then 1).
    s.keys =
        "after upd015\nwait 200\ntap confirm\nafter upd998\ntap key2\ntap confirm\nafter upd999\n"
        "tap key1\ntap confirm\n";
  }
  void Signed() {
    updatetest::SignDisc(s, "maker");
    updatetest::TrustKey(s, "maker");
  }
  bool Untouched() {
    for (int n = 0; n < 3; ++n)
      if (s.Read("/dev/flh" + std::to_string(n)) != kErased) return false;
    return true;
  }

  Scenario s;
};

// A control file changed on its second read: the run goes by the bytes that were checked.
struct ControlChange {
  const char* name;
  const char* fault;
  const char* keys;  // null: the run's own
  std::function<void(ChangedDiscRun&, const SimResult&)> expect;
};

class ControlFileChanged : public ChangedDiscRun,
                           public testing::WithParamInterface<ControlChange> {};

TEST_P(ControlFileChanged, RunFollowsTheCheckedBytes) {
  Signed();
  s.faults = {GetParam().fault};
  if (GetParam().keys != nullptr) s.keys = GetParam().keys;
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  GetParam().expect(*this, run);
}

INSTANTIATE_TEST_SUITE_P(
    SecondRead, ControlFileChanged,
    testing::Values(
        // "12-3456-78901" read again would give "03,2547,69810".
        ControlChange{"SerialNumber", "disc-change:/cdrom/serial.dat:2", nullptr,
                      [](ChangedDiscRun& t, const SimResult& run) {
                        std::string loader = t.s.Read("/dev/flh0");
                        EXPECT_EQ(RecordField(loader, 0), 12) << run.out << run.err;
                        EXPECT_EQ(RecordField(loader, 1), 2);
                        EXPECT_EQ(RecordField(loader, 2), 1);
                      }},
        // "2.1.0" read again would give "3/0/1": no downgrade to ask about. No to it.
        ControlChange{
            "Version", "disc-change:/cdrom/kel/version.dat:2",
            "after upd015|upd998\ntap cancel\nafter upd999\ntap cancel\n",
            [](ChangedDiscRun& t, const SimResult& run) {
              EXPECT_TRUE(t.Untouched()) << run.out;
              std::vector<std::string> spoken = Spoken(run);
              EXPECT_NE(std::find(spoken.begin(), spoken.end(), msgid::kDowngrade), spoken.end())
                  << run.out;
            }}),
    [](const testing::TestParamInfo<ControlChange>& info) { return std::string(info.param.name); });

// The disc's language.dat read again would give "do,fc": the prompts are still looked up in
// the language that was checked.
TEST_F(ChangedDiscRun, LanguageFileIsReadOnce) {
  s.Disc("language.dat", "en-gb");
  s.Disc("en-gb/upd005.m", Prompt('e'));
  Signed();
  s.faults = {"disc-change:/cdrom/language.dat:2"};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_FALSE(updatetest::DiscRefusedIn(run)) << run.out;
  std::vector<std::string> languages = updatetest::Field(run, "message", "language");
  ASSERT_FALSE(languages.empty());
  for (const std::string& language : languages) EXPECT_EQ(language, "en-gb") << run.out;
  std::vector<std::string> files = updatetest::Field(run, "message", "file");
  EXPECT_NE(std::find(files.begin(), files.end(), "/cdrom/en-gb/upd005.m"), files.end());
}

// The root image's second block served otherwise when the image is read for the write, after
// the pre-flight read checked it whole: the write stops at that block, said, on a device with
// keys and on one without.
class ImageBlockChanged : public ChangedDiscRun, public testing::WithParamInterface<bool> {};

TEST_P(ImageBlockChanged, StopsTheWriteAtThatBlock) {
  if (GetParam()) Signed();
  s.faults = {"disc-change:/cdrom/kel/update.img:2:" + std::to_string(kBlock + 7)};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(OnlyTheImageOrErased(s.Read("/dev/flh2"), RootImage())) << run.out;
  EXPECT_FALSE(s.Read("/dev/flh2").substr(kBlock, kBlock) == RootImage().substr(kBlock, kBlock));
  std::vector<std::string> spoken = Spoken(run);
  EXPECT_NE(std::find(spoken.begin(), spoken.end(), msgid::kFlashError), spoken.end()) << run.out;
  EXPECT_EQ(std::find(spoken.begin(), spoken.end(), msgid::kFirmwareDone), spoken.end()) << run.out;
  EXPECT_NE(run.out.find("Bloc change"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Devices, ImageBlockChanged, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithKeys" : "WithoutKeys");
                         });

// The same at a realistic size: a root image of 2,000 blocks served otherwise from block 1,500
// on, on a device with keys. Every block before it is written as checked, none from it on, and
// the other partitions are as the run left them.
TEST(LargeImageBlockChanged, StopsExactlyThere) {
  constexpr long kBlocks = 2000, kChanged = 1500;
  Scenario s(kBlocks * static_cast<long>(kBlock));
  std::string root;
  root.reserve(kBlocks * kBlock);
  for (long n = 0; n < kBlocks; ++n) root += std::string(kBlock, static_cast<char>('A' + n % 50));
  s.Disc("kel/flh1", std::string(kBlock, 'K'));
  s.Disc("kel/update.img", root);
  s.Disc("kel/version.dat", "2.1.0\n");
  for (const char* id :
       {msgid::kGreeting, msgid::kUpdateStarted, msgid::kDiscVersion, msgid::kWritingStarts,
        msgid::kFirmwareDone, msgid::kHandOver, msgid::kFlashError})
    s.Disc(std::string("gener/") + id + ".m", Prompt(id[5]));
  s.File("/kel/version.dat", "2.0.5\n");
  s.keys = "after upd998\ntap cancel\nafter upd999\ntap cancel\n";
  updatetest::SignDisc(s, "maker");
  updatetest::TrustKey(s, "maker");
  s.faults = {"disc-change:/cdrom/kel/update.img:2:" + std::to_string(kChanged * kBlock + 3)};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.err;
  const std::string erased(kBlock, '\xff');
  const std::string root2 = s.Read("/dev/flh2");
  ASSERT_EQ(root2.size(), root.size());
  EXPECT_TRUE(root2.compare(0, kChanged * kBlock, root, 0, kChanged * kBlock) == 0);
  for (long n = kChanged; n < kBlocks; ++n)
    ASSERT_TRUE(root2.compare(n * kBlock, kBlock, erased) == 0) << "block " << n;
  EXPECT_TRUE(s.Read("/dev/flh1").compare(0, kBlock, std::string(kBlock, 'K')) == 0);
  EXPECT_TRUE(s.Read("/dev/flh3") == std::string(kBlocks * kBlock, '\xff'));
  EXPECT_NE(run.out.find("Bloc change depuis la verification: 1500"), std::string::npos);
  std::vector<std::string> spoken = Spoken(run);
  EXPECT_NE(std::find(spoken.begin(), spoken.end(), msgid::kFlashError), spoken.end());
  EXPECT_EQ(std::find(spoken.begin(), spoken.end(), msgid::kFirmwareDone), spoken.end());
}

// A disc signed by the first tools (manifest format 1: no block hashes) is still taken, and
// its images are checked block by block against the device's own first read: the same change
// stops the write at the same block.
TEST_F(ChangedDiscRun, FirstManifestFormatIsTakenAndItsBlocksChecked) {
  std::string manifest, why;
  ASSERT_TRUE(DiscManifestText(s.device + "/cdrom", &manifest, &why)) << why;
  DiscManifest parsed;
  ASSERT_TRUE(parsed.Parse(manifest, &why)) << why;
  std::string first = std::string(kManifestHeaderV1) + "\n";
  for (ManifestEntry entry : parsed.Entries()) {
    entry.blocks.clear();
    first += ManifestLine(entry);
  }
  std::vector<uint8_t> key;
  ASSERT_TRUE(ReadSecretKey(updatetest::KeyPair("maker") + ".key", &key, &why)) << why;
  ASSERT_TRUE(WriteSignedManifest(key, s.device + "/cdrom", first, &why)) << why;
  updatetest::TrustKey(s, "maker");
  SimResult whole = s.Run();
  ASSERT_TRUE(HandedOver(whole)) << whole.out << whole.err;
  EXPECT_FALSE(updatetest::DiscRefusedIn(whole)) << whole.out;
  EXPECT_TRUE(s.Read("/dev/flh2").substr(0, RootImage().size()) == RootImage()) << whole.out;

  for (int n = 0; n < 3; ++n) s.File("/dev/flh" + std::to_string(n), kErased);
  s.faults = {"disc-change:/cdrom/kel/update.img:2:" + std::to_string(kBlock + 7)};
  SimResult changed = s.Run();
  ASSERT_TRUE(HandedOver(changed)) << changed.out << changed.err;
  EXPECT_TRUE(OnlyTheImageOrErased(s.Read("/dev/flh2"), RootImage())) << changed.out;
  EXPECT_NE(changed.out.find("Bloc change"), std::string::npos) << changed.out;
}

// A prompt held in memory before the write and changed on the disc afterwards: the held bytes,
// which were checked, are what the user hears.
TEST_F(ChangedDiscRun, HeldPromptIsPlayedAsChecked) {
  Signed();
  s.faults = {"disc-change:/cdrom/gener/upd026.m:2"};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_FALSE(updatetest::DiscRefusedIn(run)) << run.out;
  EXPECT_EQ(s.Read("/dev/flh2").substr(0, RootImage().size()), RootImage());
  std::vector<std::string> spoken = Spoken(run);
  ASSERT_FALSE(spoken.empty());
  EXPECT_EQ(spoken.back(), msgid::kHandOver) << run.out;
}

// A keyed language disc whose set version file ("12", as the device's) would read "03" the
// second time: the version check goes by the bytes the disc's check read, so the set is the
// same set and is installed. Read again by name, it would meet other bytes: a refused disc, a
// mismatch said, and nothing installed.
TEST(ChangedSetVersion, CheckGoesByTheCheckedBytes) {
  Scenario s;
  s.Disc("language.dat", "en-gb\n");
  for (const char* name : {"new001.m", "new002.m", "new003.m"})
    s.Disc(std::string("en-gb/message/") + name, std::string("new ") + name);
  s.Disc("en-gb/message/language.dat", "en-gb");
  s.Disc("en-gb/message/version.dat", "12\n");
  s.File("/message/upd001.m", "old");
  s.File("/message/version.dat", "12\n");
  s.File("/language.dat", "de-de");
  s.keys = "after upd008\ntap confirm\n";
  updatetest::SignDisc(s, "maker");
  updatetest::TrustKey(s, "maker");
  s.faults = {"disc-change:/cdrom/en-gb/message/version.dat:2"};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_FALSE(updatetest::DiscRefusedIn(run)) << run.out;
  std::vector<std::string> spoken = Spoken(run);
  EXPECT_EQ(std::find(spoken.begin(), spoken.end(), msgid::kMessagesMismatch), spoken.end())
      << run.out;
  EXPECT_NE(std::find(spoken.begin(), spoken.end(), msgid::kMessagesDone), spoken.end()) << run.out;
  EXPECT_EQ(s.Read("/message/new002.m"), "new new002.m");
  EXPECT_EQ(s.Read("/language.dat"), "en-gb");
}

}  // namespace
