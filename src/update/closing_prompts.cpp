#include "update/closing_prompts.h"

#include "messages/held_prompts.h"
#include "messages/message_ids.h"
#include "messages/numbers.h"

namespace {

constexpr const char* kClosingPrompts[] = {
    msgid::kFlashError,    msgid::kMessagesFailed, msgid::kUpdateStops, msgid::kBusy,
    msgid::kFirmwareDone,  msgid::kMessagesDone,   msgid::kFirmwareEnd, msgid::kHandOver,
};

int HoldWord(const char* id, void*) {
  HoldMessage(id, nullptr);
  return 0;
}

}  // namespace

void HoldClosingPrompts(const VersionTriple* version) {
  for (const char* id : kClosingPrompts) HoldMessage(id, nullptr);
  if (version == nullptr) return;
  HoldMessage(msgid::kVersionPoint, nullptr);
  for (long part : {version->major, version->minor, version->build})
    ForEachNumberWord(part, HoldWord, nullptr);
}
