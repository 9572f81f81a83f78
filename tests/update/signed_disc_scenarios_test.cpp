// Signed discs through the simulator: a device that holds keys takes a disc only as it was
// signed, refuses every alteration before its first write with a sound of its own, and a
// device without keys reads every disc as before.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "disc_signing.h"
#include "gtest/gtest.h"
#include "recorded_sound.h"
#include "scenario.h"
#include "signed_disc.h"

namespace {

using testsupport::LogEvents;
using testsupport::SimResult;
using updatetest::DiscRefusedIn;
using updatetest::HandedOver;
using updatetest::Remounts;
using updatetest::Scenario;
using updatetest::SignDisc;
using updatetest::TrustKey;

constexpr size_t kBlock = 65536;
// What Untouched expects of a whole partition: four blocks with every bit set. Its length counts
// in the comparison too.
const std::string kErased(4 * kBlock, '\xff');

// A short ".m" prompt: its rate (22050 Hz) and some ADPCM codes.
std::string Prompt(char code) {
  // The length 4 is given because the rate holds zero bytes, at which a plain C string would end.
  // The bytes 22 56 00 00 are little-endian 0x5622, which is 22050. The whole prompt is 404 bytes,
  // so prompts with different codes still have the same size.
  return std::string("\x22\x56\x00\x00", 4) + std::string(400, code);
}

// Removing the name first means that a symbolic link at this path is itself replaced, and the file
// it pointed to stays as it was.
void Replace(Scenario& s, const std::string& path, const std::string& contents) {
  ::unlink((s.device + path).c_str());
  s.File(path, contents);
}

void AlterByte(Scenario& s, const std::string& path) {
  std::string bytes = s.Read(path);
  // One bit changes and the size does not, so only a check of the contents can notice it: in the
  // root image of 131072 bytes, byte 65536 goes from 'R' to 'S'. The file must not be empty, as
  // there would be no byte to alter.
  bytes[bytes.size() / 2] ^= 0x01;
  Replace(s, path, bytes);
}

void Relink(Scenario& s, const std::string& path, const std::string& target) {
  ::unlink((s.device + path).c_str());
  // symlink fails when the name already exists, hence the unlink before it. A relative target
  // counts from the link's own folder, not from the test's working folder.
  ASSERT_EQ(::symlink(target.c_str(), (s.device + path).c_str()), 0);
}

// Nothing of the disc is played once it was refused: no prompt starts after the sound.
bool NothingPlayedAfterTheRefusal(const SimResult& run) {
  // Stays true from the refusal on, so the order of the log lines decides: prompts before the
  // sound are allowed, prompts after it are not. A run without a refusal sound gives false too,
  // and so cannot pass by having played nothing.
  bool refused = false;
  for (const std::string& line : run.log) {
    refused = refused || line.find("\"event\":\"refusal_sound\"") != std::string::npos;
    if (refused && line.find("\"event\":\"message\"") != std::string::npos) return false;
  }
  return refused;
}

// An altered image with the manifest written anew to match it: only the signature, which
// cannot be made without the secret key, shows the change.
void AlterImageAndManifest(Scenario& s) {
  // The image has to change before the manifest text is made, so that the new manifest describes
  // the altered bytes. The signature from the earlier SignDisc is not renewed.
  AlterByte(s, "/cdrom/kel/update.img");
  std::string manifest, why;
  ASSERT_TRUE(DiscManifestText(s.device + "/cdrom", &manifest, &why)) << why;
  Replace(s, "/cdrom/disc-manifest.txt", manifest);
}

// A firmware disc (2.1.0 for a device of 2.0.5) with its prompts, a serial number file and
// its kernel reached through a link.
class SignedFirmwareRun : public testing::Test {
 protected:
  void SetUp() override {
    s.Disc("kel/flh0", std::string(kBlock, 'L'));
    s.Disc("images/kernel.img", std::string(kBlock, 'K'));
    // An image of the kernel's size that is signed along with the rest. The KernelLink row points
    // the link at it, so the target is itself a listed file and only the link differs from what
    // was signed.
    s.Disc("images/spare.img", std::string(kBlock, 'S'));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // kernel link.
    ASSERT_EQ(::symlink("../images/kernel.img", (s.device + "/cdrom/kel/flh1").c_str()), 0);
    s.Disc("kel/update.img", std::string(2 * kBlock, 'R'));
    s.Disc("kel/version.dat", "2.1.0\n");
    s.Disc("serial.dat", "12-3456-78901");
    // The sixth character of the id becomes the prompt's filler, '5' for upd005, so prompts whose
    // ids end differently have different contents at the same size.
    for (const char* id : {msgid::kGreeting, msgid::kUpdateStarted, msgid::kDiscVersion,
                           msgid::kWritingStarts, msgid::kFirmwareDone, msgid::kHandOver})
      s.Disc(std::string("gener/") + id + ".m", Prompt(id[5]));
    s.File("/kel/version.dat", "2.0.5\n");
    // Keeps the device's number.
    s.keys = "after upd998\ntap key2\ntap confirm\nafter upd999\ntap cancel\n";
  }

  // Compares the three partitions whole. This is not the opposite of Updated: a device written
  // halfway is neither, which is why SignedFirmwareKeys checks both.
  bool Untouched() {
    for (int n = 0; n < 3; ++n)
      if (s.Read("/dev/flh" + std::to_string(n)) != kErased) return false;
    return true;
  }
  // The first block of flh0 is not compared, so a true result says nothing about the boot loader's
  // bytes there, only that the blocks after it are still erased.
  bool Updated() {
    return s.Read("/dev/flh1").substr(0, kBlock) == std::string(kBlock, 'K') &&
           s.Read("/dev/flh2").substr(0, 2 * kBlock) == std::string(2 * kBlock, 'R') &&
           s.Read("/dev/flh0").substr(kBlock) == kErased.substr(kBlock);
  }
  // The prompt files that were played, as the device log names them.
  std::vector<std::string> PlayedFiles(const SimResult& run) {
    // A prompt whose file was not found is logged as "missing" and was not heard, so it is dropped
    // here.
    std::vector<std::string> files;
    for (const std::string& file : updatetest::Field(run, "message", "file"))
      if (file != "missing") files.push_back(file);
    return files;
  }

  Scenario s;
};

TEST_F(SignedFirmwareRun, InstallsOnADeviceWithItsKey) {
  // Signing comes after SetUp has placed the disc's files; a file added later would not be in the
  // manifest.
  SignDisc(s, "maker");
  TrustKey(s, "maker");
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_FALSE(DiscRefusedIn(run)) << run.out;
  EXPECT_TRUE(Updated()) << run.out;
  // The update alone would not show that the signature was looked at, since a device without keys
  // installs the same disc.
  EXPECT_NE(run.out.find("Disque signe: "), std::string::npos);
  EXPECT_EQ(PlayedFiles(run).front(), "/cdrom/gener/spe001.m");
}

struct Alteration {
  const char* name;
  // Read only by the firmware test, which checks that this file was not played; the language test
  // leaves it unused.
  std::string path;  // the file altered, as the device names it
  std::function<void(Scenario&)> alter;
  const char* printed;  // why the console says the disc was refused
};

// SignedFirmwareRun already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SignedFirmwareAltered : public SignedFirmwareRun,
                              public testing::WithParamInterface<Alteration> {};

TEST_P(SignedFirmwareAltered, IsRefusedWithNothingWritten) {
  SignDisc(s, "maker");
  TrustKey(s, "maker");
  // Has to follow SignDisc: a change made before it would be signed with the rest and the disc
  // would be accepted.
  GetParam().alter(s);
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(DiscRefusedIn(run)) << run.out;
  EXPECT_NE(run.out.find(GetParam().printed), std::string::npos) << run.out;
  EXPECT_TRUE(Untouched());
  EXPECT_TRUE(NothingPlayedAfterTheRefusal(run));
  for (const std::string& file : PlayedFiles(run)) EXPECT_NE(file, GetParam().path);
  // Untouched looks only at the flash partitions; the empty list adds that no remount was logged
  // either.
  EXPECT_EQ(Remounts(run), std::vector<std::string>{});
}

// The rows cover the different reasons for a refusal: changed contents, a link to another target,
// a file not listed, a listed file that is gone, and a signature that does not fit. The altered
// serial number has the 13 characters of the signed one, so its length gives nothing away.
INSTANTIATE_TEST_SUITE_P(
    OneFileAfterSigning, SignedFirmwareAltered,
    testing::Values(
        Alteration{"RootImage", "/cdrom/kel/update.img",
                   [](Scenario& s) { AlterByte(s, "/cdrom/kel/update.img"); },
                   "altered: /cdrom/kel/update.img"},
        Alteration{"ImageWithItsManifest", "", AlterImageAndManifest,
                   "the manifest's signature matches no key of the device"},
        Alteration{"Prompt", "/cdrom/gener/upd005.m",
                   [](Scenario& s) { AlterByte(s, "/cdrom/gener/upd005.m"); },
                   "altered: /cdrom/gener/upd005.m"},
        Alteration{"SerialFile", "/cdrom/serial.dat",
                   [](Scenario& s) { Replace(s, "/cdrom/serial.dat", "99-3456-78901"); },
                   "altered: /cdrom/serial.dat"},
        Alteration{"KernelLink", "/cdrom/kel/flh1",
                   [](Scenario& s) { Relink(s, "/cdrom/kel/flh1", "../images/spare.img"); },
                   "link not as signed: /cdrom/kel/flh1"},
        Alteration{"FileAdded", "/cdrom/language.dat",
                   [](Scenario& s) {
                     // Neither this prompt nor language.dat is in the manifest; the row expects
                     // the console to name language.dat.
                     s.Disc("en-gb/upd005.m", Prompt('x'));
                     s.Disc("language.dat", "en-gb");
                   },
                   "not in the manifest: /cdrom/language.dat"},
        Alteration{"RootImageRemoved", "/cdrom/kel/update.img",
                   [](Scenario& s) { ::unlink((s.device + "/cdrom/kel/update.img").c_str()); },
                   "missing: /cdrom/kel/update.img"},
        Alteration{"ImageRemoved", "/cdrom/kel/flh0",
                   [](Scenario& s) { ::unlink((s.device + "/cdrom/kel/flh0").c_str()); },
                   "missing: /cdrom/kel/flh0"}),
    [](const testing::TestParamInfo<Alteration>& info) { return std::string(info.param.name); });

// How long a recording is louder than a whisper, in ms: a sound the device ran dry in is split
// by silence, but keeps its length.
int LoudMilliseconds(const std::string& wavPath) {
  constexpr int kLoud = 1000;
  // Integer division gives 44 frames, slightly under the true 44.1, so the result comes out a
  // little high: 900 ms are 39690 frames, which count as 902.
  constexpr int kFramesPerMs = 44100 / 1000;
  int loud = 0;
  // Loud samples are counted wherever they stand, so gaps between them do not matter. Only the
  // left channel is used.
  for (double left : testsupport::ReadRecording(wavPath).left)
    if (left > kLoud || left < -kLoud) ++loud;
  return loud / kFramesPerMs;
}

TEST_F(SignedFirmwareRun, UnsignedDiscIsRefusedWhereAKeyIsInstalled) {
  TrustKey(s, "maker");
  // Both files lie beside the device's folder, not in it, so they are not part of what the device
  // sees.
  const std::string script = s.device + "/../keys.txt", wav = s.device + "/../heard.wav";
  testsupport::WriteFile(script, s.keys);
  // The simulator is started directly because a recording is wanted, so the keys and the speed
  // that s.Run would take from the scenario are passed by hand.
  SimResult run = testsupport::RunSim(
      s.device, {"--keys", script, "--speed", s.speed, "--controller", "ready", "--wav", wav});
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(DiscRefusedIn(run)) << run.out;
  EXPECT_NE(run.out.find("Disque refuse: the disc is not signed"), std::string::npos);
  EXPECT_TRUE(Untouched());
  EXPECT_EQ(PlayedFiles(run), std::vector<std::string>{});  // not even the hand-over's prompt
  // The three tones of 300 ms, and nothing else.
  const int loud = LoudMilliseconds(wav);
  // Three tones of 300 ms make at most about 902 by the count above. The lower bound leaves room
  // for the samples near a wave's zero crossings, which are not loud; the upper one leaves little
  // for any other sound.
  EXPECT_GE(loud, 860);
  EXPECT_LE(loud, 920);
}

// Which keys the device holds, which key signed the disc, and whether it installs.
struct KeyCase {
  const char* name;
  // Empty for a device without keys, which takes signed and unsigned discs alike.
  std::vector<std::string> installed;
  const char* signer;  // null: the disc is not signed
  bool installs;
};

class SignedFirmwareKeys : public SignedFirmwareRun, public testing::WithParamInterface<KeyCase> {};

TEST_P(SignedFirmwareKeys, InstallOnlyAsTheKeysSay) {
  if (GetParam().signer != nullptr) SignDisc(s, GetParam().signer);
  for (const std::string& key : GetParam().installed) TrustKey(s, key);
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  // The three checks together leave two outcomes: fully updated and not refused, or untouched and
  // refused. A partial write, or a disc passed over without the refusal, fails the case.
  EXPECT_EQ(Updated(), GetParam().installs) << run.out;
  EXPECT_EQ(Untouched(), !GetParam().installs);
  EXPECT_EQ(DiscRefusedIn(run), !GetParam().installs) << run.out;
}

// One matching key among those installed is enough, whichever of the two it is. "stranger" makes a
// valid signature, but its public key is not on the device.
INSTANTIATE_TEST_SUITE_P(
    Devices, SignedFirmwareKeys,
    testing::Values(KeyCase{"NoKeysUnsignedDisc", {}, nullptr, true},
                    KeyCase{"NoKeysSignedDisc", {}, "maker", true},
                    KeyCase{"TwoKeysFirstSigns", {"maker", "service"}, "maker", true},
                    KeyCase{"TwoKeysSecondSigns", {"maker", "service"}, "service", true},
                    KeyCase{"SignedByAnotherKey", {"maker", "service"}, "stranger", false}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// A language disc whose English message set (version 12, like the device's) is signed.
class SignedLanguageRun : public testing::Test {
 protected:
  void SetUp() override {
    s.Disc("language.dat", "en-gb\n");
    // The files differ in contents but not in size, so a link moved from new001.m to new002.m
    // leads to other bytes of the same length.
    for (int i = 1; i <= 5; ++i)
      s.Disc("en-gb/message/new00" + std::to_string(i) + ".m", Prompt('0' + i));
    s.Disc("en-gb/message/version.dat", "12\n");
    s.Disc("en-gb/message/language.dat", "en-gb");
    ASSERT_EQ(::symlink("new001.m", (s.device + "/cdrom/en-gb/message/link01.m").c_str()), 0);
    // This name is only in the installed set and the new names only on the disc, so the two sets
    // can be told apart after a run.
    s.File("/message/old001.m", "old");
    s.File("/message/version.dat", "12\n");
    s.File("/language.dat", "de-de");
    s.keys = "after upd008\ntap confirm\n";
    // Signing is the last change to the disc in SetUp, so whatever a test alters afterwards
    // differs from what was signed.
    SignDisc(s, "maker");
    TrustKey(s, "maker");
  }

  Scenario s;
};

TEST_F(SignedLanguageRun, InstallsTheSignedSet) {
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_FALSE(DiscRefusedIn(run)) << run.out;
  EXPECT_TRUE(s.Exists("/message/new005.m"));
  // Equal to the language.dat inside the message set, which has no line feed, and not to the one
  // at the top of the disc, which ends in one.
  EXPECT_EQ(s.Read("/language.dat"), "en-gb");
}

class SignedLanguageAltered : public SignedLanguageRun,
                              public testing::WithParamInterface<Alteration> {};

TEST_P(SignedLanguageAltered, LeavesTheInstalledSet) {
  GetParam().alter(s);
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(DiscRefusedIn(run)) << run.out;
  EXPECT_NE(run.out.find(GetParam().printed), std::string::npos) << run.out;
  EXPECT_EQ(Remounts(run), std::vector<std::string>{});
  EXPECT_EQ(s.Read("/message/old001.m"), "old");
  // The first message must be absent even when only the last one, new005.m, was altered: a refusal
  // met while copying would come too late.
  EXPECT_FALSE(s.Exists("/message/new001.m"));
  EXPECT_EQ(s.Read("/language.dat"), "de-de");
}

// A removed message is reported for its folder and not by its own name. The version file gains a
// single space after the 12, which shows that its bytes count and not just the number in it. The
// moved link points to a message that is signed itself.
INSTANTIATE_TEST_SUITE_P(
    OneFileAfterSigning, SignedLanguageAltered,
    testing::Values(
        Alteration{"LastMessageFile", "/cdrom/en-gb/message/new005.m",
                   [](Scenario& s) { AlterByte(s, "/cdrom/en-gb/message/new005.m"); },
                   "altered: /cdrom/en-gb/message/new005.m"},
        Alteration{"MessageLink", "/cdrom/en-gb/message/link01.m",
                   [](Scenario& s) { Relink(s, "/cdrom/en-gb/message/link01.m", "new002.m"); },
                   "link not as signed: /cdrom/en-gb/message/link01.m"},
        Alteration{
            "MessageRemoved", "/cdrom/en-gb/message",
            [](Scenario& s) { ::unlink((s.device + "/cdrom/en-gb/message/new003.m").c_str()); },
            "message set not whole: /cdrom/en-gb/message"},
        Alteration{"VersionFile", "/cdrom/en-gb/message/version.dat",
                   [](Scenario& s) { Replace(s, "/cdrom/en-gb/message/version.dat", "12 \n"); },
                   "altered: /cdrom/en-gb/message/version.dat"}),
    [](const testing::TestParamInfo<Alteration>& info) { return std::string(info.param.name); });

}  // namespace
