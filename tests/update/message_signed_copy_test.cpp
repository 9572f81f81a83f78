// A keyed device installs a message entry only as it was signed: a file's bytes are hashed as
// they are written and published under its name only when they match, a link's target is
// checked as the link is made, and once the disc is refused the copy stops. The disc entry is
// changed after the set was checked, at the first file the copy makes (a placed SIGHUP whose
// handler changes it), as a drive that serves other bytes on a later read would. Each row
// runs in a child process of its own: a refusal lasts for the rest of a run.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device_folder.h"
#include "disc_signing.h"
#include "gtest/gtest.h"
#include "simulated_device.h"
#include "trust/disc_trust.h"
#include "update/message_install.h"

namespace {

using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;

struct AlteredRow {
  const char* name;
  const char* entry;  // the disc entry changed after the check
  bool link;
};

void PrintTo(const AlteredRow& row, std::ostream* os) {
  *os << row.name;
}

// Set before the fault strikes; the handler only calls what a signal handler may.
char gAlteredPath[512];
bool gAlterLink = false;

void Alter(int) {
  if (gAlterLink) {
    ::unlink(gAlteredPath);
    ::symlink("new002.m", gAlteredPath);
    return;
  }
  int fd = ::open(gAlteredPath, O_WRONLY);
  ssize_t written = ::pwrite(fd, "X", 1, 3);  // same size, one byte other
  (void)written;
  ::close(fd);
}

// The check of one row, in the child: "fault: ..." on stderr and status 1 when it fails.
int Check(bool good, const std::string& what) {
  if (!good) std::fprintf(stderr, "fault: %s\n", what.c_str());
  return good ? 0 : 1;
}

int InstallAltered(const AlteredRow& row) {
  const std::string device = testsupport::MakeDeviceFolder();
  const std::string disc = device + "/cdrom/en-gb/message/";
  MakeDirs(disc);
  for (int i = 1; i <= 5; ++i) WriteFile(disc + "new00" + std::to_string(i) + ".m", "new message");
  ::symlink("new001.m", (disc + "zlink1.m").c_str());
  WriteFile(disc + "language.dat", "en-gb");
  WriteFile(disc + "version.dat", "12");
  for (const char* name : {"new003.m", "upd001.m"}) WriteFile(device + "/message/" + name, "old");
  ::symlink("upd001.m", (device + "/message/zlink1.m").c_str());
  WriteFile(device + "/message/version.dat", "12");
  WriteFile(device + "/language.dat", "de-de");

  const std::string keys = testsupport::MakeTestFolder("message-keys") + "/device";
  std::string why;
  std::vector<uint8_t> secret;
  if (!MakeKeyPair(keys, &why) || !ReadSecretKey(keys + ".key", &secret, &why) ||
      !SignDiscFolder(secret, device + "/cdrom", &why))
    return Check(false, why);
  MakeDirs(device + "/etc/update-keys");
  WriteFile(device + "/etc/update-keys/device.pub", ReadFile(keys + ".pub"));

  std::snprintf(gAlteredPath, sizeof gAlteredPath, "%s%s", disc.c_str(), row.entry);
  gAlterLink = row.link;
  struct sigaction action = {};
  action.sa_handler = Alter;
  ::sigaction(SIGHUP, &action, nullptr);
  updatetest::ConfigureDevice(device, {"signal:HUP:file:1"});
  if (!CheckDiscSignature()) return Check(false, "the signed disc was refused at the start");

  testing::internal::CaptureStdout();
  const int notInstalled = InstallMessageSet("en-gb").notInstalled;
  const std::string out = testing::internal::GetCapturedStdout();
  std::string installed;
  for (const std::string& name : updatetest::ListingOrder(device + "/message"))
    installed += name + " ";
  char target[64] = {};
  ::readlink((device + "/message/zlink1.m").c_str(), target, sizeof target - 1);

  int faults = Check(DiscRefused(), "the disc was not refused");
  faults += Check(notInstalled > 0, "no entry counted as not installed");
  faults += Check(installed.find(".new-") == std::string::npos, "left: " + installed);
  faults += Check(ReadFile(device + "/language.dat") == "de-de", "the language file changed");
  faults += Check(ReadFile(device + "/message/upd001.m") == "old", "an old message went");
  if (row.link) {
    faults += Check(std::string(target) == "upd001.m", std::string("the link is now ") + target);
  } else {
    faults += Check(ReadFile(device + "/message/new003.m") == "old", "new003.m is not the old one");
    faults += Check(out.find("Disque refuse: copie arretee\n") != std::string::npos,
                    "the copy did not say it stopped:\n" + out);
    // Nothing after the refused entry: the copy stopped there.
    faults += Check(!Exists(device + "/message/new004.m"), "new004.m installed after the refusal");
    faults += Check(ReadFile(device + "/message/new002.m") == "new message",
                    "new002.m, before the change, was not installed");
  }
  return faults == 0 ? 0 : 1;
}

class AlteredAfterTheCheck : public testing::TestWithParam<AlteredRow> {};

TEST_P(AlteredAfterTheCheck, IsNotInstalledAndStopsTheCopy) {
  EXPECT_EXIT(std::_Exit(InstallAltered(GetParam())), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Entries, AlteredAfterTheCheck,
                         testing::Values(AlteredRow{"File", "new003.m", false},
                                         AlteredRow{"Link", "zlink1.m", true}),
                         [](const testing::TestParamInfo<AlteredRow>& info) {
                           return info.param.name;
                         });

}  // namespace
