/*
 * Decides from names, modes and bytes what a message set installs, where and in which order, and
 * reads its version number. The two name tests are the base: the destination, the sorting and the
 * search for a message rest on them. A name without a destination is no part of the set.
 */
#include "update/message_set_rules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "layout/device_layout.h"

bool IsMessageFile(const char* name) {
  size_t n = std::strlen(name);
  if (n >= 8 && name[6] == '.' && name[7] == 'm') return true;
  return n >= 9 && name[7] == '.' && name[8] == 'm';
}

bool IsSetFile(const char* name) {
  return std::strcmp(name, layout::kLanguageFileName) == 0 ||
         std::strcmp(name, layout::kManualFileName) == 0;
}

bool MessageDestination(const char* name, char* destination, unsigned size) {
  // snprintf returns the length it needed, so a result equal to size already means a cut path, and
  // the name is refused.
  if (IsMessageFile(name))
    return std::snprintf(destination, size, layout::kMessageFileFormat, name) < int(size);
  if (IsSetFile(name)) return std::snprintf(destination, size, "/%s", name) < int(size);
  return false;
}

bool InstalledBySet(const char* name) {
  char destination[layout::kInstallPathBytes];
  return MessageDestination(name, destination, sizeof destination);
}

// Only a regular file or a link is copied: anything else (a FIFO, a device) could hold
// the copy for good.
bool IsCopyable(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

bool HoldsAMessage(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return IsMessageFile(name.c_str()); });
}

InstallOrder OrderOfInstall(const std::vector<std::string>& names) {
  InstallOrder order;
  // Whatever is not a set file counts as a message here, so the names must already have passed
  // InstalledBySet.
  for (const std::string& name : names)
    (IsSetFile(name.c_str()) ? order.setFiles : order.messages).push_back(name);
  return order;
}

bool MessageSetVersionOf(const char* text, size_t size, long* version) {
  if (size == 0) return false;
  // The first bytes only, as a version file is read on the device.
  char first[layout::kMessageVersionBytes + 1];
  const size_t n = std::min(size, layout::kMessageVersionBytes);
  std::memcpy(first, text, n);
  // strtol needs the end marked. With four bytes kept, "12345" gives 1234; text that starts with
  // no number gives 0 and still counts as read.
  first[n] = '\0';
  *version = std::strtol(first, nullptr, 10);
  return true;
}

bool MessageSetVersion(FILE* file, long* version) {
  char text[layout::kMessageVersionBytes];
  return MessageSetVersionOf(text, std::fread(text, 1, sizeof text, file), version);
}
