// Installing a message set without ever leaving a message missing: each new file is written
// whole under a temporary name in /message, then renamed over the old one (a rename replaces
// at once, so the old file stays whole until the new one is). The files the new set no longer
// has go only once every new file is in place.
#pragma once

#include <string>
#include <vector>

#include "update/message_copy.h"

// "/message/.new-NAME": where the new entry for `name` is written. Not a message file by the
// rule, and never a name the player looks up.
std::string TemporaryPath(const char* name);
bool IsTemporaryName(const char* name);

// Temporary entries an interrupted install left in /message are removed (printed); false
// (printed) when /message cannot be listed.
bool RemoveLeftovers();

// The disc entry `name` (relative to the working directory, the disc folder; `discPath` its
// "/cdrom/..." path) installed at `destination` by way of its temporary name: kCopied when in
// place; else the copy's result (a failed rename is kDestinationFailed), the temporary entry
// removed and the old one kept.
CopyResult ReplaceMessageEntry(const char* name, const char* discPath, const char* destination);

// After a whole install: the entries of the old set that the new one does not have
// (`installed`: the names of the new set, as on the disc) are removed.
void RemoveReplacedSet(const std::vector<std::string>& installed);
