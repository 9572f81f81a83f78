// The message-set install: version check, signed-set check, then the old set removed and
// the new copied, between a read-write and a read-only remount of the root file system.
#include "update/message_install.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "layout/device_layout.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "messages/speech_wait.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"
#include "update/closing_prompts.h"
#include "update/message_copy.h"
#include "update/message_replace.h"
#include "update/message_set_rules.h"
#include "update/message_room.h"
#include "update/root_mount.h"
#include "update/sign_of_life.h"

namespace {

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

// The entries of the disc's set that are installed, in listing order; false (with a
// console line) when the listing fails part way.
bool ListDiscSet(DIR* disc, std::vector<std::string>* names) {
  names->clear();
  for (;;) {
    errno = 0;
    struct dirent* entry = sys::ReadDir(disc);
    if (entry == nullptr) break;
    if (InstalledBySet(entry->d_name)) names->push_back(entry->d_name);
  }
  if (errno != 0) {
    console::Printf("readdir: %s\n", std::strerror(errno));
    return false;
  }
  return true;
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
    if (ReplaceMessageEntry(order[i].c_str(), discPath.c_str(), destination) !=
        CopyResult::kCopied) {
      ++failed;
      if (!*said && !DiscRefused()) SaySetNotInstalled();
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

// In the order of the install (message_set_rules.h): the set's own files only once every
// message is in place.
int CopyNewSet(const char* discFolder, const std::vector<std::string>& names) {
  const InstallOrder order = OrderOfInstall(names);
  bool said = false;
  int failed = ReplaceEntries(discFolder, order.messages, &said);
  if (failed == 0) failed = ReplaceEntries(discFolder, order.setFiles, &said);
  else failed += static_cast<int>(order.setFiles.size());
  console::Printf("All files copied\n");
  return failed;
}

void ReportOutcome(int errors) {
  if (errors == 0) {
    console::Printf("no error!\n");
    PlayMessage(msgid::kMessagesDone, nullptr, Queued::kFlush);
  } else {
    console::Printf("%i error(s)!\n", errors);  // the entries not installed
  }
}

}  // namespace

bool SetAsSigned(const char* discFolder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::string path = std::string(discFolder) + "/" + name;
    struct stat st;
    bool link = sys::Lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (!(link ? DiscLinkSigned(path.c_str()) : DiscFileSigned(path.c_str()))) return false;
  }
  if (!DiscFolderWhole(discFolder, names, InstalledBySet)) {
    RefuseDisc(std::string("message set not whole: ") + discFolder);
    return false;
  }
  return !DiscRefused();
}

bool SameMessageVersion(const char* folder) {
  std::vector<uint8_t> disc;
  const bool discThere = ReadDiscSetVersion(folder, &disc) == DiscRead::kRead;
  FILE* device = discThere ? sys::Fopen(layout::kMessageVersionFile, "rt") : nullptr;
  bool same = false;
  if (!discThere || device == nullptr) {
    console::Printf("One version file is missing\n");
  } else {
    long discVersion = 0, deviceVersion = 0;
    bool discRead = MessageSetVersionOf(reinterpret_cast<const char*>(disc.data()), disc.size(),
                                        &discVersion);
    bool deviceRead = MessageSetVersion(device, &deviceVersion);
    same = discRead && deviceRead && discVersion == deviceVersion;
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

SetInstall InstallMessageSet(const char* folder) {
  char discFolder[64];
  std::snprintf(discFolder, sizeof discFolder, layout::kDiscMessageSetFormat, folder);
  // The new set must be there, and fit, before the old one is touched: a device left without
  // any message file cannot speak to its user any more.
  std::vector<std::string> names;
  // On a device that holds keys every file of the set is checked before the old set is
  // touched, and the set must be whole as signed: a message left out would be missing for good.
  if (!ExamineDiscSet(discFolder, &names) ||
      (DiscKeysInstalled() && !SetAsSigned(discFolder, names)) ||
      !FitsTheRoot(discFolder, names)) {
    SaySetNotInstalled();
    return {};
  }
  const std::vector<std::string> checked = names;
  HoldClosingPrompts(nullptr);
  if (DiscRefused()) return {};
  // From the read-write remount to the read-only one nothing interrupts the writing; a power
  // cut meanwhile leaves each message old or new, whole (message_replace.h).
  WriteStep step;
  if (!step.Begun()) return {};  // the device is being handed over: nothing is changed
  RemountRoot(RootAccess::kReadWrite, "remount");
  sys::Sync();
  sys::Sleep(2000000);
  // Looked at again: the disc may have gone meanwhile (or been changed for another: a signed
  // set must be the one checked). Each file's new bytes are then read whole before its old
  // file goes, and no old file goes before the whole set is in place.
  if (!ExamineDiscSet(discFolder, &names) || (DiscKeysInstalled() && names != checked) ||
      !FitsTheRoot(discFolder, names)) {
    SaySetNotInstalled();
    RemountRoot(RootAccess::kReadOnly, "mount read-only");
    return {};
  }
  if (!RemoveLeftovers()) {  // "/message" cannot be listed: nothing is changed
    SaySetNotInstalled();
    RemountRoot(RootAccess::kReadOnly, "mount read-only");
    return {};
  }
  const int errors = CopyNewSet(discFolder, names);
  if (errors == 0) RemoveReplacedSet(names);
  sys::Sync();
  RemountRoot(RootAccess::kReadOnly, "mount read-only");
  ReportOutcome(errors);
  return {true, errors};
}
