// The message-file update: the installed message set replaced by a language folder's.
#pragma once

#include <sys/stat.h>

#include <cstdio>

void UpdateMessages(int index);
int SameMessageVersion(const char* folder);
// The number of an open message-set version file: its first 4 bytes, read as decimal;
// false when it holds nothing.
bool MessageSetVersion(FILE* file, long* version);
// The copy of one entry as the results below give it, each failure said ("upd023", "upd019").
int CopyFile(const char* source, const char* destination);
int CopyLink(const char* source, const char* destination);
// The same, saying nothing, the file's bytes on the medium before it returns; with `discPath`
// (the "/cdrom/..." path of the source) the bytes copied, or the link's target, must be the
// ones the disc's manifest lists on a keyed device: 5 (the disc refused) when not.
int CopyEntryFile(const char* source, const char* destination, const char* discPath);
int CopyEntryLink(const char* source, const char* destination, const char* discPath);
// One entry of the disc folder (the working directory): a link re-created, a regular file
// copied. An entry that cannot be examined any more counts as a failed copy (1).
int CopyMessageEntry(const char* name, const char* destination);

// An entry of a disc message folder the install can copy (by lstat): a regular file or a
// link. A set with any other entry to install is refused whole.
bool IsCopyable(const struct stat& st);
// A message file: '.' then 'm' after a six- or seven-character id.
bool IsMessageFile(const char* name);
// Where an entry of a disc message folder is installed: "/message/" + name for a message
// file, "/" + name for "language.dat" and "manual.dat"; false when it is not copied.
bool MessageDestination(const char* name, char* destination, unsigned size);

// The replacement itself, once the versions agree and the keypad allows it: the room checked,
// remount, each entry replaced in turn (message_replace.h), the set's own files last, then the
// old entries the new set lacks removed, remount, spoken outcome. Returns the number of
// entries not installed (0 when the whole set is), or -1 when it stopped before copying.
int InstallMessageSet(const char* folder);
