// Disc configuration: what the update disc offers and its language folders.
#include "update/config.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "layout/device_layout.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "trust/disc_trust.h"
#include "update/message_set_rules.h"

namespace {

bool Exists(const char* path) {
  struct stat st;
  return sys::Stat(path, &st) == 0;
}

// A control file's bytes that count are few; a larger file is read whole only to be checked.
constexpr size_t kLargestControlFile = 65536;

// A control file whose presence chooses the run: read through the disc's one reader. A file
// there that a device without keys cannot read still counts, as it always did.
bool OnDisc(const char* path) {
  std::vector<uint8_t> bytes;
  DiscRead read = ReadDiscFile(path, kLargestControlFile, &bytes);
  return read == DiscRead::kRead || read == DiscRead::kFailed;
}

// The disc's language file, else the device's; at most five bytes, whatever they are.
void ReadPromptLanguage(char* language) {
  std::vector<uint8_t> bytes;
  DiscRead read = ReadDiscFile(layout::kDiscLanguageFile, kLargestControlFile, &bytes);
  if (read == DiscRead::kRead) {
    size_t n = std::min(bytes.size(), layout::kLanguageTextBytes);
    std::memcpy(language, bytes.data(), n);
    language[n] = '\0';
    return;
  }
  FILE* file = read == DiscRead::kRefused ? nullptr : sys::Fopen(layout::kLanguageFile, "rt");
  if (file == nullptr) {
    std::strcpy(language, layout::kGenericPromptFolder);
    return;
  }
  size_t n = std::fread(language, 1, layout::kLanguageTextBytes, file);
  language[n] = '\0';
  std::fclose(file);
}

// Appends a node; false when memory ran out (the scan stops there).
bool AppendLanguage(UpdateConfig* config, LanguageNode*** tail, const char* name) {
  LanguageNode* node = new (std::nothrow) LanguageNode;
  if (node == nullptr) {
    console::Errorf("out of memory for language %s\n", name);
    return false;
  }
  // Relies on IsLanguageFolderName having let through only five-character names.
  std::memcpy(node->name, name, 5);
  node->name[5] = '\0';
  node->next = nullptr;
  **tail = node;
  *tail = &node->next;
  // Starts at -1, so it is the index of the node just added: 0 after the first folder, 2 after the
  // third.
  config->lastLanguage++;
  return true;
}

void ScanLanguageFolders(UpdateConfig* config) {
  DIR* cdrom = sys::OpenDir(layout::kDisc);
  if (cdrom == nullptr) return;
  // Points at the link to fill next: the list head at first, then the last node's next. The list
  // so keeps the order of the directory listing, and menu positions follow that order.
  LanguageNode** tail = &config->languages;
  while (struct dirent* entry = sys::ReadDir(cdrom)) {
    if (!layout::IsLanguageFolderName(entry->d_name)) continue;
    console::Printf("On a trouve %s\n", entry->d_name);
    // The nodes added so far stay usable.
    if (!AppendLanguage(config, &tail, entry->d_name)) break;
  }
  sys::CloseDir(cdrom);
}

}  // namespace

void RootImagePath(const char* language, char* path, size_t size) {
  if (Exists(layout::kDiscRootImage)) {
    std::snprintf(path, size, "%s", layout::kDiscRootImage);
    return;
  }
  // Whether this one exists is left to the caller to test.
  std::snprintf(path, size, layout::kDiscLanguageRootImageFormat, language);
}

void ReadUpdateConfig(UpdateConfig* config) {
  std::memset(config, 0, sizeof *config);
  config->run = RunKind::kLanguageMenu;
  config->lastLanguage = -1;
  // The files that choose the run are read once, and checked before they count (on a device
  // with keys); what is there then decides, not a later look at the disc.
  const bool erase = OnDisc(layout::kDiscEraseFile),
             serialOnly = OnDisc(layout::kDiscSerialOnlyFile);
  if (DiscRefused()) return;
  if (erase) {
    console::Printf("Erase\n");
    config->run = RunKind::kErase;
    return;
  }
  if (serialOnly) {
    console::Printf("SerialOnly\n");
    config->run = RunKind::kSerialOnly;
    return;
  }
  ReadPromptLanguage(config->language);
  console::Printf("udpate language=%s\n", config->language);
  char image[kImagePathBytes];
  RootImagePath(config->language, image, sizeof image);
  if (Exists(image)) config->run = RunKind::kFirmware;
  // A signed firmware disc whose image was taken away would start another run.
  for (const char* signedImage : {layout::kDiscRootImage, static_cast<const char*>(image)}) {
    if (Exists(signedImage) || !DiscListsPath(signedImage)) continue;
    RefuseDisc(std::string("missing: ") + signedImage);
    return;
  }
  if (config->run == RunKind::kFirmware) return;
  ScanLanguageFolders(config);
  // A signed disc's message sets are checked against its manifest before the menu offers
  // them, by what shows without reading them: a set altered in its names, links or sizes is
  // refused before anything is said. Their bytes are checked as they are copied.
  for (LanguageNode* node = config->languages; node != nullptr && !DiscRefused();
       node = node->next) {
    char folder[64];
    std::snprintf(folder, sizeof folder, layout::kDiscMessageSetFormat, node->name);
    DiscFolderAsListed(folder, InstalledBySet);
  }
}

LanguageNode* LanguageAt(const UpdateConfig& config, int index) {
  if (index < 0) return nullptr;
  LanguageNode* node = config.languages;
  for (int i = 0; node != nullptr && i < index; ++i) node = node->next;
  return node;
}

void SayLanguage(const UpdateConfig& config, int index, LanguageName said) {
  LanguageNode* node = LanguageAt(config, index);
  const char* name = node != nullptr ? node->name : nullptr;
  PlayMessage(msgid::kLanguageChosen, name, Queued::kFlush);
  if (said == LanguageName::kSaid) PlayMessage(name, layout::kGenericPromptFolder, Queued::kKeep);
}
