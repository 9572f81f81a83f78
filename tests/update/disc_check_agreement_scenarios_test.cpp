// disc-check --device is the device's judge: on each altered signed disc, disc-check's verdict
// (fact "device") and the device's own run in the simulator take or refuse it alike.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "scenario.h"
#include "signed_disc.h"

namespace {

using testsupport::SimResult;
using updatetest::Scenario;

// Each row takes the same signed disc, alters it, and asks two judges about it: the disc-check
// program, run on the device folder, and the device's own run in the simulator. The test compares
// only whether both refuse, so a row does not say which verdict is right. The order matters: the
// disc is signed and the key put on the device before the alteration, and disc-check looks before
// the run, which may itself write to the device.
constexpr size_t kBlock = 65536;

std::string Prompt(char code) {
  // The length 4 is needed because the first bytes include nulls, at which a plain C string would
  // end. The code fills the rest, so prompts with different codes differ in content.
  return std::string("\x22\x56\x00\x00", 4) + std::string(400, code);
}

struct AlteredDisc {
  const char* name;
  std::function<void(Scenario&)> alter;  // after signing, the maker's key on the device
};

class DiscCheckAgrees : public testing::TestWithParam<AlteredDisc> {};

// disc-check's verdict on the device folder: true when it says the device refuses the disc.
bool DiscCheckRefuses(const Scenario& s, std::string* out) {
  // The report goes beside the device folder, so that writing it adds nothing to the disc or
  // device being judged.
  const std::string file = s.device + "/../disc-check.json";
  // A disc-check that hangs is ended after 60 seconds; timeout then exits with 124, which fails
  // the status check below.
  const std::string command = std::string("timeout 60 ") + DISC_CHECK_PATH + " " + s.device +
                              "/cdrom --device " + s.device + " --json >" + file + " 2>&1";
  const int status = std::system(command.c_str());
  *out = testsupport::ReadFile(file);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << *out;
  // Without this check, a report lacking the "device" fact would pass for a disc that is taken.
  EXPECT_TRUE(out->find("\"device\": \"") != std::string::npos) << *out;
  return out->find("\"device\": \"refused: ") != std::string::npos;
}

TEST_P(DiscCheckAgrees, WithTheDevice) {
  Scenario s;
  s.Disc("kel/flh0", std::string(kBlock, 'L'));
  s.Disc("images/kernel.img", std::string(kBlock, 'K'));
  s.Disc("images/spare.img", std::string(kBlock, 'S'));
  // The link is relative to kel, so it leads to cdrom/images/kernel.img. symlink makes no folders:
  // kel exists because flh0 was written there first.
  ASSERT_EQ(::symlink("../images/kernel.img", (s.device + "/cdrom/kel/flh1").c_str()), 0);
  s.Disc("kel/update.img", std::string(3 * kBlock, 'R'));
  s.Disc("kel/version.dat", "2.1.0\n");
  s.Disc("serial.dat", "12-3456-78901");
  for (const char* id : {msgid::kGreeting, msgid::kUpdateStarted, msgid::kDiscVersion,
                         msgid::kWritingStarts, msgid::kFirmwareDone, msgid::kHandOver})
    s.Disc(std::string("gener/") + id + ".m", Prompt(id[5]));
  s.File("/kel/version.dat", "2.0.5\n");
  s.keys = "after upd998\ntap key2\ntap confirm\nafter upd999\ntap cancel\n";
  updatetest::SignDisc(s, "maker");
  updatetest::TrustKey(s, "maker");
  GetParam().alter(s);
  std::string report;
  const bool checkRefuses = DiscCheckRefuses(s, &report);
  SimResult run = s.Run();
  ASSERT_TRUE(updatetest::HandedOver(run)) << run.out << run.err;
  const bool deviceRefuses = run.out.find("Disque refuse: ") != std::string::npos;
  EXPECT_EQ(checkRefuses, deviceRefuses) << "disc-check:\n" << report << "\ndevice:\n" << run.out;
}

// The path starts at the device folder, unlike those given to Disc, which start at cdrom.
// Unlinking first makes the contents a new file instead of a write through a link that stood
// there.
void Replace(Scenario& s, const std::string& path, const std::string& contents) {
  ::unlink((s.device + path).c_str());
  s.File(path, contents);
}

// AsSigned is the unaltered control. The altered root image and serial file keep their old
// lengths, so a comparison of sizes alone would not notice them.
INSTANTIATE_TEST_SUITE_P(
    Discs, DiscCheckAgrees,
    testing::Values(
        AlteredDisc{"AsSigned", [](Scenario&) {}},
        AlteredDisc{"UnlistedFileNoRunReads", [](Scenario& s) { s.Disc("notes.txt", "hello"); }},
        AlteredDisc{"UnlistedPromptTheRunPlays",
                    [](Scenario& s) { s.Disc("gener/upd029.m", Prompt('9')); }},
        AlteredDisc{
            "AlteredRootImage",
            [](Scenario& s) { Replace(s, "/cdrom/kel/update.img", std::string(3 * kBlock, 'X')); }},
        AlteredDisc{"AlteredSerialFile",
                    [](Scenario& s) { Replace(s, "/cdrom/serial.dat", "99-3456-78901"); }},
        AlteredDisc{"KernelLinkChanged",
                    [](Scenario& s) {
                      ::unlink((s.device + "/cdrom/kel/flh1").c_str());
                      // The new target is one block long like the old one and differs only in its
                      // bytes, 'S' for 'K'.
                      ASSERT_EQ(
                          ::symlink("../images/spare.img", (s.device + "/cdrom/kel/flh1").c_str()),
                          0);
                    }},
        AlteredDisc{"ListedPromptRemoved",
                    [](Scenario& s) { ::unlink((s.device + "/cdrom/gener/upd005.m").c_str()); }},
        AlteredDisc{"ManifestIsAFifo",
                    [](Scenario& s) {
                      const std::string path = s.device + "/cdrom/disc-manifest.txt";
                      ::unlink(path.c_str());
                      // Opening a FIFO for reading normally waits for a writer, and none comes
                      // here, so a judge that simply opened the manifest would hang.
                      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                    }},
        // A terabyte, sparse: neither reads it, and disc-check does not wait on it.
        AlteredDisc{"HugeUnlistedFile",
                    [](Scenario& s) {
                      s.Disc("images/huge.img", "");
                      // Extending an empty file this way leaves a hole that takes up almost no
                      // disk space. The LL suffix is needed because a shift by 40 does not fit a
                      // 32-bit int.
                      ASSERT_EQ(
                          ::truncate((s.device + "/cdrom/images/huge.img").c_str(), 1LL << 40), 0);
                    }},
        AlteredDisc{"KeyFileNamedDotPub",
                    [](Scenario& s) {
                      ASSERT_EQ(::rename((s.device + "/etc/update-keys/maker.pub").c_str(),
                                         (s.device + "/etc/update-keys/.pub").c_str()),
                                0);
                    }},
        AlteredDisc{"KeyFolderIsAFile",
                    [](Scenario& s) {
                      ::unlink((s.device + "/etc/update-keys/maker.pub").c_str());
                      ::rmdir((s.device + "/etc/update-keys").c_str());
                      // The name must be free before a file can take it, and rmdir removes only an
                      // empty folder, so the key goes first.
                      s.File("/etc/update-keys", "maker\n");
                    }},
        AlteredDisc{"AHundredKeysBesideTheMakers",
                    [](Scenario& s) {
                      for (int i = 0; i < 100; ++i) {
                        std::string hex(64, '0');
                        // Digit d of key i is (5i + 11d) mod 16: key 0 starts "0b6", key 1 starts
                        // "5". The pattern repeats every 16 keys, so the hundred files hold
                        // sixteen different keys.
                        for (int d = 0; d < 64; ++d)
                          hex[d] = "0123456789abcdef"[(i * 5 + d * 11) % 16];
                        s.File("/etc/update-keys/k" + std::to_string(i) + ".pub", hex + "\n");
                      }
                    }}),
    [](const testing::TestParamInfo<AlteredDisc>& info) { return std::string(info.param.name); });

}  // namespace
