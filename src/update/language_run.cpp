// The spoken menus: the language menu and the erase question.
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "input/keypad.h"
#include "input/keys.h"
#include "layout/device_layout.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"
#include "update/closing_prompts.h"
#include "update/config.h"
#include "update/message_update.h"
#include "update/update.h"

namespace {

constexpr int kEraseBytes = 128;

void SayMenu() {
  PlayMessage(msgid::kLanguageMenu, nullptr, 1);
  PlayMessage(msgid::kLanguageMenuKeys, nullptr, 1);
}

void Leave(const char* language) {
  console::Printf("Exit\n");
  PlayMessage(nullptr, nullptr, 0);
  PlayMessage(msgid::kUpdateStops, language, 1);
  HandOver(1);
}

int Previous(int position, int last) {
  return position <= 0 ? last : position - 1;
}

int Next(int position, int last) {
  return position == last ? 0 : position + 1;
}

}  // namespace

void LanguageMenu(const UpdateConfig& config) {
  console::Printf("Update language...\n");
  SayMenu();
  int position = 0;
  for (;;) {
    int key = GetKey();
    if (DiscRefused()) {  // a prompt of the disc was found altered: the menu ends
      HandOver(1);
      return;  // the hand-over failed to exec: the entry point ends the program
    }
    if (LeavesLanguageMenu(key)) {
      Leave(config.language);
      return;  // the hand-over failed to exec: the entry point ends the program
    } else if (GoesToPreviousLanguage(key)) {
      console::Printf("key 2 or 4\n");
      PlayMessage(nullptr, nullptr, 0);
      position = Previous(position, config.lastLanguage);
      SayLanguage(position, LanguageName::kSaid);
    } else if (GoesToNextLanguage(key)) {
      console::Printf("key 6 or 8\n");
      PlayMessage(nullptr, nullptr, 0);
      position = Next(position, config.lastLanguage);
      SayLanguage(position, LanguageName::kSaid);
    } else if (AnswersYes(key)) {
      console::Printf("key Confirm\n");
      PlayMessage(nullptr, nullptr, 0);
      UpdateMessages(position);
      HandOver(1);
      return;
    } else if (key & KEY_PRESS) {
      console::Printf("mauvaise touche\n");
      SayMenu();
    }
  }
}

void ConfirmErase() {
  for (;;) {
    PlayMessage(msgid::kEraseQuestion, nullptr, 0);
    const int key = GetKey();
    if (AnswersNo(key)) {
      PlayMessage(msgid::kUpdateStops, nullptr, 0);
      return;
    }
    if (AnswersYes(key)) {
      PlayMessage(nullptr, nullptr, 0);
      ErasePartition3();
      return;
    }
    // Any other key: the question again, from its beginning.
  }
}

void ErasePartition3() {
  HoldClosingPrompts(nullptr);
  if (DiscRefused()) return;
  WriteStep step;
  if (!step.Begun()) return;  // the device is being handed over: nothing is erased
  int flash = sys::Open(layout::kSettingsPartition, O_RDWR);
  if (flash < 0) {
    PlayMessage(msgid::kFlashError, nullptr, 1);
    console::Printf("Erreur ouverture de flash\n");
    return;
  }
  // Erased flash reads as all ones: the settings the main application kept there are gone.
  unsigned char erased[kEraseBytes];
  std::memset(erased, 0xFF, sizeof erased);
  if (sys::Write(flash, erased, sizeof erased) != static_cast<ssize_t>(sizeof erased)) {
    // Silence here would pass for a done erase.
    PlayMessage(msgid::kFlashError, nullptr, 1);
    console::Printf("Ecriture marche pas!\n");
  }
  sys::Close(flash);
}
