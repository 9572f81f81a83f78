// Prompts held in memory: before the first irreversible write of a run, the few prompts the
// rest of the run may still need are read from the disc, so that a disc pulled out in the
// middle of the write still leaves the user a voice that says what happened.
#pragma once

#include <cstdint>
#include <vector>

#include "messages/message_files.h"

struct HeldPrompt {
  char id[10];
  char language[10];
  char path[kMessagePathSize];  // where it was found on the disc
  MessageFileKind kind;
  std::vector<uint8_t> bytes;   // the whole file
};

// The whole regular file at `path` of at most `limit` bytes, read once through the disc's
// reader (checked on a device with keys); false with a console line otherwise, the disc
// refused when it is not as signed.
bool ReadPromptFile(const char* path, std::vector<uint8_t>* bytes, long long limit);

// Reads the file the player would play for `id` in `language` (null: the default language)
// into memory; false (with a console line) when there is none, it is no regular file, it is
// too large to hold or it cannot be read. A prompt held already is kept as it is.
bool HoldMessage(const char* id, const char* language);
// The held copy of `id` in `language` as the player takes requests, or null. Held prompts
// are never dropped, so the pointer stays valid; the player plays a held prompt from these
// bytes, which were checked, and never reads its file again.
const HeldPrompt* FindHeldMessage(const char* id, const char* language);
