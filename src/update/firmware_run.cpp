// The firmware run: greeting, controller check, version and downgrade question, serial number,
// then boot loader, kernel and root image onto flash partitions 0, 1 and 2.
#include "input/keys.h"
#include "layout/device_layout.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"
#include "update/closing_prompts.h"
#include "update/config.h"
#include "update/firmware_plan.h"
#include "update/partitions.h"
#include "update/run_steps.h"
#include "update/runs.h"
#include "update/serial.h"
#include "update/versions.h"

namespace {

void AskDowngrade(Queued queued) {
  PlayMessage(msgid::kDowngrade, nullptr, queued);
  PlayMessage(msgid::kDowngradeConfirm, nullptr, Queued::kKeep);
  PlayMessage(msgid::kDowngradeDecline, nullptr, Queued::kKeep);
}

// True when the user confirms writing an older firmware.
bool DowngradeConfirmed() {
  AskDowngrade(Queued::kKeep);
  for (;;) {
    const int key = GetKey();
    if (AnswersNo(key)) {
      PlayMessage(msgid::kUpdateStops, nullptr, Queued::kFlush);
      return false;
    }
    if (AnswersYes(key)) return true;
    AskDowngrade(Queued::kFlush);
  }
}

// The writing itself, every fact of the disc it is decided by read and checked before the
// dialogue: true when boot loader, kernel and root image were written.
bool UpdateFirmware(const UpdateConfig& config) {
  if (!WaitForController()) return false;
  FirmwarePlan plan{};
  plan.run = config.run;
  plan.language = config.language;
  // A disc refused is refused before the first question.
  ReadVersion(layout::kDiscVersionFile, &plan.version);
  const SerialHandling serialFile = ReadSerialNumber(&plan.record);
  ImagesAsListed(DiscImages(plan.language));
  if (DiscRefused()) return false;
  PlayMessage(msgid::kDiscVersion, nullptr, Queued::kKeep);
  SayVersion(&plan.version);
  VersionTriple current;
  if (ReadVersion(layout::kFirmwareVersionFile, &current) &&
      CompareVersions(&plan.version, &current) < 0 && !DowngradeConfirmed())
    return false;
  plan.serial = ObtainSerialNumber(serialFile, &plan.record);
  if (DiscRefused()) return false;
  AnnounceWriting();
  HoldClosingPrompts(&plan.version);
  if (DiscRefused()) return false;  // a prompt said so far, or one held, was not as signed
  plan.images = DiscImages(plan.language);
  if (!WriteFirmwarePartitions(plan)) return false;
  PlayMessage(msgid::kFirmwareDone, nullptr, Queued::kFlush);
  SayVersion(&plan.version);
  return true;
}

}  // namespace

void FirmwareRun(const UpdateConfig& config) {
  Greet(config.language);
  if (DiscRefused()) return RefuseRun();
  console::Printf("Update version...\n");
  UpdateFirmware(config);
  PlayMessage(msgid::kFirmwareEnd, config.language, Queued::kKeep);
  HandOver(1);
}
