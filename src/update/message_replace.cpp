/*
 * Replaces a message set on the device entry by entry, and sweeps /message for the names a
 * predicate picks. A new entry is copied under a temporary name and then renamed onto its
 * destination, so a failure before the rename leaves the old entry as it was. The steps share
 * nothing in memory: leftovers are found again by their prefix alone. The root must be mounted
 * read-write throughout.
 */
#include "update/message_replace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "layout/device_layout.h"
#include "messages/speech_wait.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "update/message_set_rules.h"

namespace {

// Five characters push the dot of a six-character id from index 6 to 11, where IsMessageFile does
// not look: "123456.mp3" becomes ".new-123456.mp3".
constexpr char kTemporaryPrefix[] = ".new-";

void RemoveOrSay(const char* path) {
  if (sys::Remove(path) != 0 && errno != ENOENT)
    console::Printf("remove: %s\n", std::strerror(errno));
}

// Every entry of /message whose name `goes`, removed and printed; the click queue is let
// drain every 25 entries, as the copy does.
template <typename Goes>
bool RemoveFromMessageFolder(Goes goes) {
  DIR* folder = sys::OpenDir(layout::kMessageFolder);
  if (folder == nullptr) {
    console::Printf("dir: %s\n", std::strerror(errno));
    return false;
  }
  // Names are gathered before the first removal, because whether a listing still returns entries
  // once its directory changes is unspecified.
  std::vector<std::string> doomed;
  while (struct dirent* entry = sys::ReadDir(folder))
    if (goes(entry->d_name)) doomed.push_back(entry->d_name);
  if (sys::CloseDir(folder) != 0) console::Printf("closedir: %s\n", std::strerror(errno));
  int paced = 0;
  for (const std::string& name : doomed) {
    console::Printf("Removing %s\n", name.c_str());
    char path[layout::kInstallPathBytes];
    std::snprintf(path, sizeof path, layout::kMessageFileFormat, name.c_str());
    RemoveOrSay(path);
    if (++paced == 25) {
      WaitForClickQueue();
      paced = 0;
    }
  }
  // True even when a removal failed: that is only printed, and the sweep goes on.
  return true;
}

}  // namespace

std::string TemporaryPath(const char* name) {
  return std::string(layout::kMessageFolder) + "/" + kTemporaryPrefix + name;
}

bool IsTemporaryName(const char* name) {
  return std::strncmp(name, kTemporaryPrefix, std::strlen(kTemporaryPrefix)) == 0;
}

bool RemoveLeftovers() {
  return RemoveFromMessageFolder([](const char* name) { return IsTemporaryName(name); });
}

CopyResult ReplaceMessageEntry(const char* name, const char* discPath, const char* destination) {
  struct stat st;
  if (sys::Lstat(name, &st) != 0) {
    console::Printf("lstat: %s\n", std::strerror(errno));
    return CopyResult::kSourceFailed;
  }
  const std::string temporary = TemporaryPath(name);
  struct stat left;
  if (sys::Lstat(temporary.c_str(), &left) == 0) RemoveOrSay(temporary.c_str());  // for the link
  CopyResult result = S_ISLNK(st.st_mode) ? CopyEntryLink(name, temporary.c_str(), discPath)
                                   : CopyEntryFile(name, temporary.c_str(), discPath);
  // A rename works only within one file system, so /message and the destination, which is at the
  // root for a set file, must share one.
  if (result == CopyResult::kCopied && sys::Rename(temporary.c_str(), destination) != 0) {
    console::Printf("rename: %s\n", std::strerror(errno));
    result = CopyResult::kDestinationFailed;
  }
  // The copy may have failed before it made anything, hence the look first.
  if (result != CopyResult::kCopied && sys::Lstat(temporary.c_str(), &left) == 0) RemoveOrSay(temporary.c_str());
  return result;
}

void RemoveReplacedSet(const std::vector<std::string>& installed) {
  const std::set<std::string> kept(installed.begin(), installed.end());
  // The set's own files are installed at the root, never in /message.
  RemoveFromMessageFolder([&](const char* name) {
    // With "000001.mp3" installed, an old "000002.mp3" goes; a name of neither kind stays.
    return IsSetFile(name) || (IsMessageFile(name) && kept.count(name) == 0);
  });
  if (kept.count(layout::kLanguageFileName) == 0) RemoveOrSay(layout::kLanguageFile);
  if (kept.count(layout::kManualFileName) == 0) RemoveOrSay(layout::kManualFile);
  console::Printf("All old messages removed\n");
}
