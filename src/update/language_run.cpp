// The language run: the menu of the disc's language folders, and the message set of the one
// chosen installed.
#include "input/keypad.h"
#include "input/keys.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"
#include "update/closing_prompts.h"
#include "update/config.h"
#include "update/message_install.h"
#include "update/run_steps.h"
#include "update/runs.h"

namespace {

void SayMenu() {
  PlayMessage(msgid::kLanguageMenu, nullptr, Queued::kKeep);
  PlayMessage(msgid::kLanguageMenuKeys, nullptr, Queued::kKeep);
}

void Leave(const char* language) {
  console::Printf("Exit\n");
  PlayMessage(nullptr, nullptr, Queued::kFlush);
  PlayMessage(msgid::kUpdateStops, language, Queued::kKeep);
  HandOver(1);
}

// The chosen language's set, installed when its version is the device's.
void UpdateMessages(const UpdateConfig& config, int index) {
  SayLanguage(config, index, LanguageName::kLeftOut);
  PlayMessage(msgid::kMessagesChecking, nullptr, Queued::kKeep);
  LanguageNode* node = LanguageAt(config, index);
  if (!SameMessageVersion(node != nullptr ? node->name : nullptr)) {
    console::Printf("Magic Number doesn't match\n");
    PlayMessage(msgid::kMessagesMismatch, nullptr, Queued::kKeep);
    PlayMessage(msgid::kUpdateStops, nullptr, Queued::kKeep);
    return;
  }
  AnnounceWriting();
  InstallMessageSet(node->name);
}

int Previous(int position, int last) {
  return position <= 0 ? last : position - 1;
}

int Next(int position, int last) {
  return position == last ? 0 : position + 1;
}

// Every way out hands over; returns only when that hand-over failed to exec.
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
      PlayMessage(nullptr, nullptr, Queued::kFlush);
      position = Previous(position, config.lastLanguage);
      SayLanguage(config, position, LanguageName::kSaid);
    } else if (GoesToNextLanguage(key)) {
      console::Printf("key 6 or 8\n");
      PlayMessage(nullptr, nullptr, Queued::kFlush);
      position = Next(position, config.lastLanguage);
      SayLanguage(config, position, LanguageName::kSaid);
    } else if (AnswersYes(key)) {
      console::Printf("key Confirm\n");
      PlayMessage(nullptr, nullptr, Queued::kFlush);
      UpdateMessages(config, position);
      HandOver(1);
      return;
    } else if (key & KEY_PRESS) {
      console::Printf("mauvaise touche\n");
      SayMenu();
    }
  }
}

}  // namespace

void LanguageRun(const UpdateConfig& config) {
  Greet(config.language);
  if (DiscRefused()) return RefuseRun();
  LanguageMenu(config);
}
