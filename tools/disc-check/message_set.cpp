#include "message_set.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "device_paths.h"
#include "disc_view.h"
#include "file_text.h"
#include "layout/device_layout.h"
#include "platform/sys.h"
#include "update/message_room.h"
#include "update/message_set_rules.h"

namespace {

// "/cdrom/FOLDER/message", where the language folder keeps its message set.
std::string DiscMessageSet(const std::string& folder) {
  char path[layout::kInstallPathBytes];
  std::snprintf(path, sizeof path, layout::kDiscMessageSetFormat, folder.c_str());
  return path;
}

struct SetEntry {
  std::string name;   // in the disc folder
  std::string where;  // on the disc, for the report
  bool link = false;
  std::string target;  // of a link, as the install re-creates it
};

// The entries the install copies, keyed by the device path each is installed at.
using InstalledSet = std::map<std::string, SetEntry>;

// An entry the install cannot copy is reported: the device refuses the whole set for it.
InstalledSet ListSet(const std::string& folder, DiscReport* report) {
  InstalledSet set;
  const std::string devicePath = DiscMessageSet(folder);
  DIR* dir = sys::OpenDir(devicePath.c_str());
  if (dir == nullptr) return set;
  while (struct dirent* entry = sys::ReadDir(dir)) {
    char destination[layout::kInstallPathBytes];
    if (!MessageDestination(entry->d_name, destination, sizeof destination)) continue;
    const std::string path = devicePath + "/" + entry->d_name;
    SetEntry e;
    e.name = entry->d_name;
    e.where = std::string(layout::OnDisc(path.c_str()));
    struct stat st;
    if (sys::Lstat(path.c_str(), &st) != 0) continue;
    if (!IsCopyable(st)) {
      report->Error(e.where, std::string(S_ISDIR(st.st_mode) ? "a folder" : "not a regular file") +
                                 " named like an entry the install copies: the device refuses "
                                 "the whole set, choosing this language installs nothing");
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      char target[4096] = {};
      if (sys::ReadLink(path.c_str(), target, sizeof target - 1) < 0) continue;
      e.link = true;
      e.target = target;
    }
    set[destination] = e;
  }
  sys::CloseDir(dir);
  return set;
}

// The set replaces every message file of the device: one with none would leave it mute.
void CheckMessageFiles(const std::string& folder, const InstalledSet& set, DiscReport* report) {
  struct stat st;
  const std::string path = DiscMessageSet(folder);
  if (sys::Stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;  // the version says it
  std::vector<std::string> names;
  for (const auto& [destination, entry] : set) names.push_back(entry.name);
  if (HoldsAMessage(names)) return;
  report->Error(layout::OnDisc(path.c_str()),
                "holds no message file (an id then \".m\"): installed, it would leave the "
                "device without a voice");
}

std::string WhatIsThere(const std::string& path) {
  if (path.rfind("/dev/", 0) == 0) return "a device file: the player reads the device's hardware";
  if (path == layout::kRoot || path == layout::kMessageFolder) return "a folder of the device";
  return "nothing the set installs (the old set's files go once the new set is in)";
}

// A link of the set followed as the device will follow it once the set is installed:
// through the set's own entries to one of its files, or else to what is there.
void CheckInstalledLink(const InstalledSet& set, const std::string& destination,
                        DiscReport* report) {
  const SetEntry& first = set.at(destination);
  const std::string what = destination == layout::kLanguageFile
                               ? "the device's next update reads its prompt language from there"
                               : "the message plays whatever is read there, or nothing";
  std::set<std::string> seen;
  std::string at = destination;
  for (;;) {
    const auto it = set.find(at);
    if (it == set.end()) {
      report->Error(first.where, "installed as " + destination + ", the link leads to " + at +
                                     " (" + WhatIsThere(at) + "): " + what);
      return;
    }
    if (!it->second.link) return;
    if (!seen.insert(at).second) {
      report->Error(first.where, "installed as " + destination +
                                     ", the link leads round in a loop through " + at +
                                     ": nothing is read from it");
      return;
    }
    at = ResolveLink(at, it->second.target);
    if (layout::IsDiscPath(at.c_str())) return;  // the walk over the disc warns of it
  }
}

// The device's own rule on the device folder's free room: the verdict the device gives before
// it changes anything.
void CheckRoom(const std::string& folder, DiscReport* report) {
  const std::string path = DiscMessageSet(folder);
  const MessageRoom room = MessageSetRoom(path.c_str());
  if (!room.known) return;
  const std::string kib = std::to_string((room.neededBytes + 1023) / 1024) + " KiB needed, " +
                          std::to_string(room.freeBytes / 1024) + " KiB free";
  report->Fact("room for message set " + folder, kib);
  if (!room.Fits()) {
    std::string line = NoRoomLine(room);
    line.pop_back();
    report->Error(layout::OnDisc(path.c_str()),
                  "does not fit the device's root file system (" + kib +
                      "): the device refuses it, saying so (upd023), and keeps its set (\"" + line +
                      "\")");
  }
}

}  // namespace

void CheckMessageSet(const std::string& folder, bool deviceKnown, DiscReport* report) {
  const InstalledSet set = ListSet(folder, report);
  CheckMessageFiles(folder, set, report);
  for (const auto& [destination, entry] : set)
    if (entry.link) CheckInstalledLink(set, destination, report);
  char versionPath[layout::kInstallPathBytes];
  std::snprintf(versionPath, sizeof versionPath, layout::kDiscMessageVersionFormat, folder.c_str());
  const std::string where = layout::OnDisc(versionPath);
  FILE* file = sys::Fopen(versionPath, "rt");
  long version = 0;
  const bool read = file != nullptr && MessageSetVersion(file, &version);
  if (file != nullptr) std::fclose(file);
  if (!read) {
    report->Error(where, "missing or empty: choosing this language installs nothing (upd014)");
    return;
  }
  const std::string text = Text(HostPath(versionPath), layout::kMessageVersionBytes);
  if (!std::isdigit(static_cast<unsigned char>(text[0])))
    report->Error(where, Show(text) + " does not start with a number: the device reads 0");
  std::string fact = std::to_string(version);
  if (deviceKnown) {
    FILE* device = sys::Fopen(layout::kMessageVersionFile, "rt");
    long installed = 0;
    const bool known = device != nullptr && MessageSetVersion(device, &installed);
    if (device != nullptr) std::fclose(device);
    if (!known || installed != version) {
      report->Error(where, "message set " + std::to_string(version) + ", the device has " +
                               (known ? std::to_string(installed) : std::string("none")) +
                               ": the device refuses to install it (upd014)");
    }
  }
  if (deviceKnown) CheckRoom(folder, report);
  report->Fact("message set " + folder, fact);
  report->messageSets.push_back({folder, version});
}
