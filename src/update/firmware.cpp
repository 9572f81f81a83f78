// The firmware update: controller check, version and downgrade question, serial number,
// then boot loader, kernel and root image onto flash partitions 0, 1 and 2.
#include "update/firmware.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input/keypad.h"
#include "input/keys.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/sys.h"
#include "power/pic.h"
#include "startup/startup.h"
#include "update/config.h"
#include "update/pace.h"
#include "update/serial.h"

namespace {

constexpr unsigned long kRemountReadOnly = 0xc0ed0021;

// The controller must have shown it is alive before flash is written.
bool WaitForController() {
  for (int look = 0; look < 10; ++look) {
    if (PicReady) {
      std::printf("Pic Initialised\n");
      return true;
    }
    std::printf("Wait for pic\n");
    sys::Sleep(500000);
  }
  return false;
}

void AskDowngrade(int keep) {
  PlayMessage(msgid::kDowngrade, nullptr, keep);
  PlayMessage(msgid::kDowngradeConfirm, nullptr, 1);
  PlayMessage(msgid::kDowngradeDecline, nullptr, 1);
}

// True when the user confirms writing an older firmware.
bool DowngradeConfirmed() {
  AskDowngrade(1);
  for (;;) {
    switch (GetKey()) {
      case 259: case 276: case 285:
        PlayMessage(msgid::kUpdateStops, nullptr, 0);
        return false;
      case 278: case 282:
        return true;
      default:
        AskDowngrade(0);
    }
  }
}

// The serial number, completed on the keypad when the disc gives one. Returns the copy
// mode of the boot loader.
int ObtainSerialNumber() {
  int status = ReadSerialNumber();
  if (status != 1) return status;
  PlayMessage(msgid::kSerialFour, nullptr, 1);
  int four = EnterNumber(4);
  PlayMessage(msgid::kSerialSix, nullptr, 1);
  int six = EnterNumber(6);
  if (six == -1) return 2;  // keep the device's own number
  if (four != 0 && four != -1) CurrentSerialRecord().second = four;
  CurrentSerialRecord().third = six;
  return status;
}

void AnnounceWriting() {
  PlayMessage(msgid::kWritingStarts, nullptr, 1);
  PlayMessage(msgid::kWritingTakesTime, nullptr, 1);
  WaitKeypadReady();
  WaitUntilSpeechEnds(10000);
}

enum class Copy { kSkipped, kDone, kFailed };

// One partition from one disc file. `opened` is printed once the source was tried,
// `missing` when the disc has no such file.
Copy FlashFrom(const char* sourcePath, const char* device, int mode, const char* opened,
               const char* missing) {
  int source = sys::Open(sourcePath, O_RDONLY);
  std::printf("%s", opened);
  if (source < 0) {
    std::printf("%s", missing);
    return Copy::kSkipped;
  }
  int partition = sys::Open(device, O_RDWR);
  if (partition < 0) {
    PlayMessage(msgid::kFlashError, nullptr, 1);
    std::printf("Erreur ouverture de flash\n");
    sys::Close(source);
    return Copy::kSkipped;
  }
  if (CopyToFlash(source, partition, mode) == 0) return Copy::kFailed;  // both closed
  sys::Sync();
  sys::Close(source);
  sys::Close(partition);
  return Copy::kDone;
}

Copy FlashBootLoader(int serialStatus) {
  Copy copy =
      FlashFrom("/cdrom/kel/flh0", "/dev/flh0", serialStatus, "", "Pas de loader a updater\n");
  if (copy == Copy::kFailed) {
    std::printf("Return 0 Loader\n");
    sys::Sync();
  } else if (copy == Copy::kDone) {
    std::printf("loader done\n");
  }
  return copy;
}

Copy FlashKernel() {
  Copy copy = FlashFrom("/cdrom/kel/flh1", "/dev/flh1", 0, "UIMAGE 1\n", "Pas de Kernel a updater\n");
  if (copy == Copy::kFailed) sys::Sync();
  if (copy == Copy::kDone) std::printf("kernel\n");
  return copy;
}

Copy FlashRootImage(const char* language) {
  char image[32];
  RootImagePath(language, image, sizeof image);
  Copy copy = FlashFrom(image, "/dev/flh2", 0, "", "Pas d'image a updater\n");
  if (copy == Copy::kFailed) sys::Sync();
  return copy;
}

void RemountReadOnly() {
  if (sys::Mount("/dev/flh2", "/", "ext2", kRemountReadOnly, nullptr) != 0)
    std::printf("remount read only: %s\n", std::strerror(errno));
}

}  // namespace

int WriteFirmwarePartitions(int serialStatus, const char* language) {
  if (FlashBootLoader(serialStatus) == Copy::kFailed) return 0;
  if (FlashKernel() == Copy::kFailed) return 0;
  if (FlashRootImage(language) == Copy::kFailed) return 0;
  RemountReadOnly();
  sys::Sleep(100000);
  return 1;
}

int UpdateFirmware() {
  if (!WaitForController()) return 0;
  const UpdateConfig& config = CurrentUpdateConfig();
  VersionTriple fresh = {0, 0, 0};
  if (!config.serialOnly) {
    ReadVersion("/cdrom/kel/version.dat", &fresh);
    PlayMessage(msgid::kDiscVersion, nullptr, 1);
    SayVersion(&fresh);
    VersionTriple current;
    if (ReadVersion("/kel/version.dat", &current) == 1 && CompareVersions(&fresh, &current) < 0 &&
        !DowngradeConfirmed())
      return 0;
  }
  int serialStatus = ObtainSerialNumber();
  AnnounceWriting();
  SetSignalHandler(SIGTERM, BusySignalHandler);
  if (config.serialOnly) return RewriteSerialNumber();
  if (WriteFirmwarePartitions(serialStatus, config.language) == 0) return 0;
  SetSignalHandler(SIGTERM, HandOver);
  PlayMessage(msgid::kFirmwareDone, nullptr, 0);
  SayVersion(&fresh);
  return 1;
}
