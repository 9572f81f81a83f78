// What the update disc offers, read once, and the list of its language folders.
#pragma once

#include <cstddef>
#include <cstdint>

struct LanguageNode {
  char name[6];  // five characters, the third '-', and a terminating zero
  LanguageNode* next;
};

struct UpdateConfig {
  int32_t imagePresent;  // an image for flash partition 2 is on the disc
  int32_t lastLanguage;  // index of the last language folder; -1 when there is none
  char language[6];      // the prompt language: a folder name, "gener", or empty
  LanguageNode* languages;
  int32_t erase;
  int32_t serialOnly;
};

// The process-wide record; its `language` is the default language of every prompt.
UpdateConfig& CurrentUpdateConfig();

void ReadUpdateConfig(UpdateConfig* config);
LanguageNode* LanguageAt(int index);
void SayLanguage(int index, int mode);

// The image for flash partition 2: "/cdrom/kel/update.img" when it exists, else the one
// named after `language`. Writes the path into `path` (at least 32 bytes).
void RootImagePath(const char* language, char* path, size_t size);
