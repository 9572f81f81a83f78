// The firmware update: controller check, version and downgrade question, serial number,
// then boot loader, kernel and root image onto flash partitions 0, 1 and 2.
#include "platform/console.h"
#include "update/firmware.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input/keypad.h"
#include "input/keys.h"
#include "layout/device_layout.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "messages/speech_wait.h"
#include "platform/sys.h"
#include "power/pic.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"
#include "update/closing_prompts.h"
#include "update/config.h"
#include "update/serial.h"

namespace {

// The controller must have shown it is alive before flash is written.
bool WaitForController() {
  for (int look = 0; look < 10; ++look) {
    if (PicReady) {
      console::Printf("Pic Initialised\n");
      return true;
    }
    console::Printf("Wait for pic\n");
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
    const int key = GetKey();
    if (AnswersNo(key)) {
      PlayMessage(msgid::kUpdateStops, nullptr, 0);
      return false;
    }
    if (AnswersYes(key)) return true;
    AskDowngrade(0);
  }
}

// The serial number, completed on the keypad when the disc gave one (read before the
// dialogue, as `serial`).
SerialHandling ObtainSerialNumber(SerialHandling serial, SerialRecord* record) {
  if (serial != SerialHandling::kFromDisc) return serial;
  PlayMessage(msgid::kSerialFour, nullptr, 1);
  int four = EnterNumber(4);
  PlayMessage(msgid::kSerialSix, nullptr, 1);
  int six = EnterNumber(6);
  // Not typed in whole: the device keeps its own number.
  if (six == -1) return SerialHandling::kKeepDevice;
  if (four != 0 && four != -1) record->second = four;
  record->third = six;
  return serial;
}

// A serial-number-only run whose number was not given whole: the device keeps its own.
int KeepSerialNumber() {
  console::Printf("Serial number kept\n");
  return 0;
}

}  // namespace

int UpdateFirmware(const UpdateConfig& config) {
  if (!WaitForController()) return 0;
  FirmwarePlan plan{};
  plan.run = config.run;
  plan.language = config.language;
  const bool serialOnly = plan.run == RunKind::kSerialOnly;
  // Everything of the disc the run decides by is read and checked before the dialogue: a
  // disc refused is refused before the first question.
  if (!serialOnly) ReadVersion(layout::kDiscVersionFile, &plan.version);
  const SerialHandling serialFile = ReadSerialNumber(&plan.record);
  if (!serialOnly) ImagesAsListed(DiscImages(plan.language));
  if (DiscRefused()) return 0;
  if (!serialOnly) {
    PlayMessage(msgid::kDiscVersion, nullptr, 1);
    SayVersion(&plan.version);
    VersionTriple current;
    if (ReadVersion(layout::kFirmwareVersionFile, &current) == 1 &&
        CompareVersions(&plan.version, &current) < 0 && !DowngradeConfirmed())
      return 0;
  }
  plan.serial = ObtainSerialNumber(serialFile, &plan.record);
  if (DiscRefused()) return 0;
  AnnounceWriting();
  HoldClosingPrompts(serialOnly ? nullptr : &plan.version);
  if (DiscRefused()) return 0;  // a prompt said so far, or one held, was not as signed
  if (serialOnly)
    return plan.serial == SerialHandling::kFromDisc ? RewriteSerialNumber(plan.record)
                                                    : KeepSerialNumber();
  plan.images = DiscImages(plan.language);
  if (WriteFirmwarePartitions(plan) == 0) return 0;
  PlayMessage(msgid::kFirmwareDone, nullptr, 0);
  SayVersion(&plan.version);
  return 1;
}
