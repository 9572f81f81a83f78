// Installing a language folder's message set: the version check with the device, the
// signed-set check, then the old set replaced by the new between a read-write and a read-only
// remount of the root file system. The set's rules are in message_set_rules.h.
#pragma once

#include <string>
#include <vector>

// True when the disc folder's set and the installed one have the same version; false when
// either version file is missing or empty (or `folder` is null).
bool SameMessageVersion(const char* folder);

// Every entry `names` of the disc folder `discFolder` is as the disc's manifest lists it, and
// the set is whole as signed; false, the disc refused, otherwise. The install asks it on a
// device that holds keys, disc-check when it judges a disc as such a device.
bool SetAsSigned(const char* discFolder, const std::vector<std::string>& names);

// The replacement itself, once the versions agree and the keypad allows it: the room checked,
// remount, each entry replaced in turn (message_replace.h), the set's own files last, then the
// old entries the new set lacks removed, remount, spoken outcome.
struct SetInstall {
  bool copied = false;   // false: it stopped before the copy, and the device's set is untouched
  int notInstalled = 0;  // the entries not installed (0 when the whole set is)
};
SetInstall InstallMessageSet(const char* folder);
