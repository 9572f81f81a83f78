// What the update disc offers, read once, and the list of its language folders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/update_runs.h"

struct LanguageNode {
  char name[6];  // five characters, the third '-', and a terminating zero
  LanguageNode* next;
};

struct UpdateConfig {
  RunKind run;
  int32_t lastLanguage;  // index of the last language folder; -1 when there is none
  char language[6];      // the prompt language: a folder name, "gener", or empty
  LanguageNode* languages;
};

void ReadUpdateConfig(UpdateConfig* config);

// The language folder at `index` of the config's list, as the menu walks it; null when there
// is none.
LanguageNode* LanguageAt(const UpdateConfig& config, int index);
// The language menu's prompt in the language at `index`; in the menu its name follows (said
// from gener/), when it is chosen the prompt alone.
enum class LanguageName { kLeftOut, kSaid };
void SayLanguage(const UpdateConfig& config, int index, LanguageName name);

// The image for flash partition 2: "/cdrom/kel/update.img" when it exists, else the one
// named after `language`. Writes the path into `path` (at least kImagePathBytes).
inline constexpr size_t kImagePathBytes = 32;
void RootImagePath(const char* language, char* path, size_t size);
