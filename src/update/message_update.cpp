// The message-file update: version check, then the old set removed and the new copied,
// between a read-write and a read-only remount of the root file system.
#include "platform/console.h"
#include "update/message_update.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/keypad.h"
#include "layout/device_layout.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "messages/speech_wait.h"
#include "platform/sys.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"
#include "update/closing_prompts.h"
#include "update/config.h"
#include "update/message_replace.h"
#include "update/message_room.h"
#include "update/root_mount.h"
#include "update/sign_of_life.h"

namespace {

bool IsSpecialFile(const char* name) {
  return std::strcmp(name, layout::kLanguageFileName) == 0 ||
         std::strcmp(name, layout::kManualFileName) == 0;
}

void SayUpdateFailed() {
  PlayMessage(msgid::kMessagesFailed, nullptr, 1);
  PlayMessage(msgid::kUpdateStops, nullptr, 1);
}

// A set's version file is a few digits: anything larger is not one.
constexpr size_t kLargestSetVersionFile = 4096;

// The disc set's version, from the bytes its one reader checked (nothing is opened again by
// name after the check). A folder that names no language has no version file either.
DiscRead ReadDiscSetVersion(const char* folder, std::vector<uint8_t>* bytes) {
  if (folder == nullptr) return DiscRead::kAbsent;
  char path[64];
  std::snprintf(path, sizeof path, layout::kDiscMessageVersionFormat, folder);
  return ReadDiscFile(path, kLargestSetVersionFile, bytes);
}

bool VersionOfText(const char* text, size_t size, long* version) {
  if (size == 0) return false;
  *version = std::strtol(text, nullptr, 10);
  return true;
}

size_t ReadVersionText(FILE* file, char* text) {
  size_t n = std::fread(text, 1, layout::kMessageVersionBytes, file);
  text[n] = '\0';
  return n;
}

// The entries of the disc's set that are installed, in listing order; false (with a
// console line) when the listing fails part way.
bool ListDiscSet(DIR* disc, std::vector<std::string>* names) {
  names->clear();
  for (;;) {
    errno = 0;
    struct dirent* entry = sys::ReadDir(disc);
    if (entry == nullptr) break;
    char destination[layout::kInstallPathBytes];
    if (MessageDestination(entry->d_name, destination, sizeof destination))
      names->push_back(entry->d_name);
  }
  if (errno != 0) {
    console::Printf("readdir: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// A set with no message file would leave the device without a voice once the old set is
// removed.
bool HoldsAMessage(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (IsMessageFile(name.c_str())) return true;
  return false;
}

// Every entry to copy can be examined and copied; run from inside the disc folder.
bool ExamineEntries(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    struct stat st;
    if (sys::Lstat(name.c_str(), &st) != 0) {
      console::Printf("lstat: %s\n", std::strerror(errno));
      return false;
    }
    if (!IsCopyable(st)) {
      console::Printf("Pas un fichier ordinaire: %s\n", name.c_str());
      return false;
    }
  }
  return true;
}

// The disc's set, looked at before anything is changed: its folder entered and listed, on
// the disc (a folder that leads back into the device would be emptied by the removal), and
// every entry to copy a file or a link that can be examined. Leaves the disc folder as the
// working directory.
bool ExamineDiscSet(const char* discFolder, std::vector<std::string>* names) {
  DIR* disc = sys::OpenDir(discFolder);
  if (disc == nullptr || sys::ChDir(discFolder) != 0) {
    console::Printf("chdir: %s\n", std::strerror(errno));
    if (disc != nullptr) sys::CloseDir(disc);
    return false;
  }
  char resolved[256];
  bool onDisc = sys::RealPath(".", resolved, sizeof resolved) &&
                std::strncmp(resolved, layout::kDiscFolder, std::strlen(layout::kDiscFolder)) == 0;
  if (!onDisc) console::Printf("Dossier hors du disque: %s\n", discFolder);
  bool listed = onDisc && ListDiscSet(disc, names);
  sys::CloseDir(disc);
  if (listed && !HoldsAMessage(*names)) {
    console::Printf("Pas de message dans %s\n", discFolder);
    return false;
  }
  return listed && ExamineEntries(*names);
}

// On a device that holds keys every file of the set is checked before the old set is
// touched, and the set must be whole as signed: a message left out would be missing for good.
bool SignedDiscSet(const char* discFolder, const std::vector<std::string>& names) {
  if (!DiscKeysInstalled()) return true;
  for (const std::string& name : names) {
    std::string path = std::string(discFolder) + "/" + name;
    struct stat st;
    bool link = sys::Lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (!(link ? DiscLinkSigned(path.c_str()) : DiscFileSigned(path.c_str()))) return false;
  }
  if (!DiscFolderWhole(discFolder, names, [](const char* name) {
        char destination[300];
        return MessageDestination(name, destination, sizeof destination);
      })) {
    RefuseDisc(std::string("message set not whole: ") + discFolder);
    return false;
  }
  return !DiscRefused();
}

}  // namespace

// The entries were all there a moment ago: one that is gone now (the disc was pulled out)
// is a failed copy.
int CopyMessageEntry(const char* name, const char* destination) {
  struct stat st;
  if (sys::Lstat(name, &st) != 0) {
    console::Printf("lstat: %s\n", std::strerror(errno));
    SayUpdateFailed();
    return 1;
  }
  if (S_ISLNK(st.st_mode)) return CopyLink(name, destination);
  int result = CopyFile(name, destination);
  if (result == 1 || result == 2) SayUpdateFailed();  // the other failures said it already
  return result;
}

namespace {

// Every entry of `order` replaced in turn, a failed one keeping its old file and the copy
// going on with the next; the failure is said once a run. A refused disc stops the copy:
// nothing more of it is installed. Returns the number of entries not installed.
int ReplaceEntries(const char* discFolder, const std::vector<std::string>& order, bool* said) {
  int failed = 0;
  int paced = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (DiscRefused()) {
      console::Printf("Disque refuse: copie arretee\n");
      return failed + static_cast<int>(order.size() - i);
    }
    char destination[layout::kInstallPathBytes];
    MessageDestination(order[i].c_str(), destination, sizeof destination);
    const std::string discPath = std::string(discFolder) + "/" + order[i];
    if (ReplaceMessageEntry(order[i].c_str(), discPath.c_str(), destination) != 0) {
      ++failed;
      if (!*said && !DiscRefused()) SayUpdateFailed();
      *said = true;
    }
    ShowSignOfLife();
    // Once a file: the user hears the clicks of the keys pressed meanwhile.
    if (++paced == 20) {
      WaitForClickQueue();
      paced = 0;
    }
  }
  return failed;
}

// The messages first; the set's own files only once every message is in place, so that
// /language.dat always names a set that is there.
int CopyNewSet(const char* discFolder, const std::vector<std::string>& names) {
  std::vector<std::string> messages, setFiles;
  for (const std::string& name : names)
    (IsSpecialFile(name.c_str()) ? setFiles : messages).push_back(name);
  bool said = false;
  int failed = ReplaceEntries(discFolder, messages, &said);
  if (failed == 0) failed = ReplaceEntries(discFolder, setFiles, &said);
  else failed += static_cast<int>(setFiles.size());
  console::Printf("All files copied\n");
  return failed;
}

void ReportOutcome(int errors) {
  if (errors == 0) {
    console::Printf("no error!\n");
    PlayMessage(msgid::kMessagesDone, nullptr, 0);
  } else {
    console::Printf("%i error(s)!\n", errors);  // the entries not installed
  }
}

}  // namespace

// Only a regular file or a link is copied: anything else (a FIFO, a device) could hold
// the copy for good.
bool IsCopyable(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

bool IsMessageFile(const char* name) {
  size_t n = std::strlen(name);
  if (n >= 8 && name[6] == '.' && name[7] == 'm') return true;
  return n >= 9 && name[7] == '.' && name[8] == 'm';
}

bool MessageDestination(const char* name, char* destination, unsigned size) {
  if (IsMessageFile(name))
    return std::snprintf(destination, size, layout::kMessageFileFormat, name) < int(size);
  if (IsSpecialFile(name)) return std::snprintf(destination, size, "/%s", name) < int(size);
  return false;
}

bool MessageSetVersion(FILE* file, long* version) {
  char text[layout::kMessageVersionBytes + 1];
  return VersionOfText(text, ReadVersionText(file, text), version);
}

int SameMessageVersion(const char* folder) {
  std::vector<uint8_t> disc;
  const bool discThere = ReadDiscSetVersion(folder, &disc) == DiscRead::kRead;
  FILE* device = discThere ? sys::Fopen(layout::kMessageVersionFile, "rt") : nullptr;
  int same = 0;
  if (!discThere || device == nullptr) {
    console::Printf("One version file is missing\n");
  } else {
    // The first bytes only, as a version file is read on the device.
    char text[layout::kMessageVersionBytes + 1];
    const size_t n = std::min(disc.size(), layout::kMessageVersionBytes);
    std::memcpy(text, disc.data(), n);
    text[n] = '\0';
    long discVersion = 0, deviceVersion = 0;
    bool discRead = VersionOfText(text, n, &discVersion);
    bool deviceRead = MessageSetVersion(device, &deviceVersion);
    if (discRead && deviceRead) same = discVersion == deviceVersion ? 1 : 0;
  }
  if (device != nullptr) std::fclose(device);
  return same;
}

namespace {

// Refused with the old set kept, said and printed, when the set does not fit the root.
bool FitsTheRoot(const char* discFolder, const std::vector<std::string>& names) {
  const MessageRoom room = MessageSetRoom(discFolder, names);
  if (room.Fits()) return true;
  console::Printf("%s", NoRoomLine(room).c_str());
  return false;
}

}  // namespace

int InstallMessageSet(const char* folder) {
  char discFolder[64];
  std::snprintf(discFolder, sizeof discFolder, layout::kDiscMessageSetFormat, folder);
  // The new set must be there, and fit, before the old one is touched: a device left without
  // any message file cannot speak to its user any more.
  std::vector<std::string> names;
  if (!ExamineDiscSet(discFolder, &names) || !SignedDiscSet(discFolder, names) ||
      !FitsTheRoot(discFolder, names)) {
    SayUpdateFailed();
    return -1;
  }
  const std::vector<std::string> checked = names;
  HoldClosingPrompts(nullptr);
  if (DiscRefused()) return -1;
  // From the read-write remount to the read-only one nothing interrupts the writing; a power
  // cut meanwhile leaves each message old or new, whole (message_replace.h).
  WriteStep step;
  if (!step.Begun()) return -1;  // the device is being handed over: nothing is changed
  RemountRoot(RootAccess::kReadWrite, "remount");
  sys::Sync();
  sys::Sleep(2000000);
  // Looked at again: the disc may have gone meanwhile (or been changed for another: a signed
  // set must be the one checked). Each file's new bytes are then read whole before its old
  // file goes, and no old file goes before the whole set is in place.
  if (!ExamineDiscSet(discFolder, &names) || (DiscKeysInstalled() && names != checked) ||
      !FitsTheRoot(discFolder, names)) {
    SayUpdateFailed();
    RemountRoot(RootAccess::kReadOnly, "mount read-only");
    return -1;
  }
  if (!RemoveLeftovers()) {  // "/message" cannot be listed: nothing is changed
    SayUpdateFailed();
    RemountRoot(RootAccess::kReadOnly, "mount read-only");
    return -1;
  }
  int errors = CopyNewSet(discFolder, names);
  if (errors == 0) RemoveReplacedSet(names);
  sys::Sync();
  RemountRoot(RootAccess::kReadOnly, "mount read-only");
  ReportOutcome(errors);
  return errors;
}

void UpdateMessages(int index) {
  SayLanguage(index, LanguageName::kLeftOut);
  PlayMessage(msgid::kMessagesChecking, nullptr, 1);
  LanguageNode* node = LanguageAt(index);
  if (SameMessageVersion(node != nullptr ? node->name : nullptr) == 0) {
    console::Printf("Magic Number doesn't match\n");
    PlayMessage(msgid::kMessagesMismatch, nullptr, 1);
    PlayMessage(msgid::kUpdateStops, nullptr, 1);
    return;
  }
  AnnounceWriting();
  InstallMessageSet(node->name);
}
