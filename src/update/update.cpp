// The update run: one of four runs, chosen by what the disc offers.
#include "platform/console.h"
#include "update/update.h"

#include <cstdio>

#include "input/keypad.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "messages/numbers.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"
#include "update/config.h"
#include "update/firmware.h"

namespace {

void Greet(const char* language) {
  SayPause(250, 0);
  PlayMessage(msgid::kGreeting, language, 1);
  PlayMessage(msgid::kUpdateStarted, language, 1);
  WaitKeypadReady();
}

// A refused disc: its sound, and the device handed back untouched.
void RefuseRun() {
  SayDiscRefused();
  HandOver(1);
}

}  // namespace

void RunUpdate() {
  if (DiscRefused()) return RefuseRun();
  UpdateConfig config;
  ReadUpdateConfig(&config);
  if (DiscRefused()) return RefuseRun();
  SetDefaultLanguage(config.language);
  if (config.run == RunKind::kErase) ConfirmErase();
  if (config.run == RunKind::kSerialOnly) UpdateFirmware(config);
  if (config.run == RunKind::kErase || config.run == RunKind::kSerialOnly) {
    // Back here only when the exec failed: the entry point tries once more, then ends.
    HandOver(1);
    return;
  }
  Greet(config.language);
  if (DiscRefused()) return RefuseRun();
  if (config.run == RunKind::kFirmware) {
    console::Printf("Update version...\n");
    UpdateFirmware(config);
    PlayMessage(msgid::kFirmwareEnd, config.language, 1);
    HandOver(1);
    return;
  }
  KeepLanguageList(config);
  LanguageMenu(config);
}
