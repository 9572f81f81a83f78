// Disc configuration: what the update disc offers and its language folders.
#include "platform/console.h"
#include "update/config.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "layout/device_layout.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/sys.h"
#include "trust/disc_trust.h"

namespace {

LanguageNode* gLanguageList = nullptr;

bool Exists(const char* path) {
  struct stat st;
  return sys::Stat(path, &st) == 0;
}

// The disc's language file, else the device's; at most five bytes, whatever they are.
void ReadPromptLanguage(char* language) {
  // A disc file that fails its check counts as absent, and the device's own language is used.
  FILE* file = DiscFileSigned(layout::kDiscLanguageFile)
                   ? sys::Fopen(layout::kDiscLanguageFile, "rt")
                   : nullptr;
  if (file == nullptr) file = sys::Fopen(layout::kLanguageFile, "rt");
  if (file == nullptr) {
    std::strcpy(language, layout::kGenericPromptFolder);
    return;
  }
  // The caller's buffer needs one byte more than is read, for the terminator: six, as in
  // UpdateConfig. An empty file gives an empty language.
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
  // A failed check of the control files leaves this run with an empty language list.
  config->run = RunKind::kLanguageMenu;
  config->lastLanguage = -1;
  // The files that choose the run are checked before they count (on a device with keys).
  if (!DiscFileSigned(layout::kDiscEraseFile) || !DiscFileSigned(layout::kDiscSerialOnlyFile))
    return;
  // Erase is looked at first, so it wins on a disc that carries both control files.
  if (Exists(layout::kDiscEraseFile)) {
    console::Printf("Erase\n");
    config->run = RunKind::kErase;
    return;
  }
  if (Exists(layout::kDiscSerialOnlyFile)) {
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
    // If the general image exists, both passes test that same path and skip it. If not, the
    // general and the language's path are each looked up, so a language image that is present does
    // not make up for a listed general one that is gone.
    if (Exists(signedImage) || !DiscListsPath(signedImage)) continue;
    RefuseDisc(std::string("missing: ") + signedImage);
    return;
  }
  if (config->run == RunKind::kFirmware) return;
  ScanLanguageFolders(config);
}

// Keeps the head pointer, not a copy: the nodes must live as long as LanguageAt is used.
void KeepLanguageList(const UpdateConfig& config) {
  gLanguageList = config.languages;
}

// Null for a negative index, an empty list or an index past the end: with three folders, 2 takes
// two steps to the third node and 3 gives null.
LanguageNode* LanguageAt(int index) {
  if (index < 0) return nullptr;
  LanguageNode* node = gLanguageList;
  for (int i = 0; node != nullptr && i < index; ++i) node = node->next;
  return node;
}

void SayLanguage(int index, LanguageName said) {
  LanguageNode* node = LanguageAt(index);
  const char* name = node != nullptr ? node->name : nullptr;
  PlayMessage(msgid::kLanguageChosen, name, 0);
  // The folder name doubles as the id of the message that speaks it.
  if (said == LanguageName::kSaid) PlayMessage(name, layout::kGenericPromptFolder, 1);
}
