// The rules of a message set, as the install applies them and disc-check judges a disc by
// them: which entries a set installs and where, what a whole set holds, and its version.
// Nothing here touches the device or the disc but through what the caller hands in.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// A message file: '.' then 'm' after a six- or seven-character id.
bool IsMessageFile(const char* name);
// The set's own files, installed at the root: "language.dat" and "manual.dat".
bool IsSetFile(const char* name);
// Where an entry of a disc message folder is installed: "/message/" + name for a message
// file, "/" + name for "language.dat" and "manual.dat"; false when it is not copied.
bool MessageDestination(const char* name, char* destination, unsigned size);
// The install copies the entry `name` (it has a destination).
bool InstalledBySet(const char* name);

// An entry of a disc message folder the install can copy (by lstat): a regular file or a
// link. A set with any other entry to install is refused whole.
bool IsCopyable(const struct stat& st);

// A set with no message file would leave the device without a voice once the old set is
// removed.
bool HoldsAMessage(const std::vector<std::string>& names);

// The order of the install: the messages first, the set's own files only once every message
// is in place, so that /language.dat always names a set that is there. Each in the order of
// `names`.
struct InstallOrder {
  std::vector<std::string> messages;
  std::vector<std::string> setFiles;
};
InstallOrder OrderOfInstall(const std::vector<std::string>& names);

// A set's version from the first bytes of its version file (`size` of them at `text`): its
// first 4 bytes read as decimal; false when it holds nothing.
bool MessageSetVersionOf(const char* text, size_t size, long* version);
// The same from an open version file, read from where it stands.
bool MessageSetVersion(FILE* file, long* version);
