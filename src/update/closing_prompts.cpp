/*
 * Queues the two announcements and waits for them to end, and holds the closing prompts in
 * advance. Both functions belong before the first write, while the disc can still be read.
 */
#include "update/closing_prompts.h"

#include "input/keypad.h"
#include "messages/held_prompts.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "messages/numbers.h"
#include "messages/speech_wait.h"
#include "platform/console.h"

namespace {

constexpr const char* kClosingPrompts[] = {
    msgid::kFlashError,    msgid::kMessagesFailed, msgid::kUpdateStops, msgid::kBusy,
    msgid::kFirmwareDone,  msgid::kMessagesDone,   msgid::kFirmwareEnd, msgid::kHandOver,
};

constexpr unsigned kSpeechPollMicros = 10000;

int HoldWord(const char* id, void*) {
  HoldMessage(id, nullptr);
  return 0;
}

}  // namespace

void AnnounceWriting() {
  PlayMessage(msgid::kWritingStarts, nullptr, Queued::kKeep);
  PlayMessage(msgid::kWritingTakesTime, nullptr, Queued::kKeep);
  WaitKeypadReady();
  // A stall is only printed; the caller gets no sign of it and goes on.
  if (!WaitUntilSpeechEnds(kSpeechPollMicros)) console::Printf("speech stalled\n");
}

void HoldClosingPrompts(const VersionTriple* version) {
  for (const char* id : kClosingPrompts) HoldMessage(id, nullptr);
  if (version == nullptr) return;
  // The point is held once, though a spoken version may use it repeatedly; the number words depend
  // on each part's value.
  HoldMessage(msgid::kVersionPoint, nullptr);
  for (long part : {version->major, version->minor, version->build})
    ForEachNumberWord(part, HoldWord, nullptr);
}
