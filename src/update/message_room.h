// The room a message-set install needs on the root file system, and whether the root has it:
// one rule for the device, which refuses a set that does not fit before it changes anything,
// and for disc-check --device, which gives the same verdict from a device folder.
#pragma once

#include <string>
#include <vector>

// The install replaces file by file: each new file is written whole under a temporary name,
// then renamed over the old one, whose blocks are freed then. At its fullest the root holds
// every file grown so far, and the file being written beside the old one it replaces: the
// sum of what each file grows by, plus the largest that is written while its old one is still
// there. New names add directory entries and inodes.
struct MessageRoom {
  long long neededBytes = 0;
  long long freeBytes = 0;
  long long neededInodes = 0;
  long long freeInodes = -1;  // -1 when the file system does not count them
  bool known = false;         // the root's room could be read
  bool Fits() const {
    return known && neededBytes <= freeBytes && (freeInodes < 0 || neededInodes <= freeInodes);
  }
};

// The room for installing the entries `names` of the disc folder `discFolder`
// ("/cdrom/LANG/message"), each at its MessageDestination, over what the device has there.
MessageRoom MessageSetRoom(const char* discFolder, const std::vector<std::string>& names);
// The same for every entry of the folder that the install copies.
MessageRoom MessageSetRoom(const char* discFolder);
// The console line that says a set does not fit ("Pas assez de place: ...").
std::string NoRoomLine(const MessageRoom& room);
