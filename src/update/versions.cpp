// Version files ("major.minor.build"), their comparison and how a version is said.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "layout/device_layout.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "messages/numbers.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "trust/disc_trust.h"
#include "update/versions.h"

namespace {

constexpr size_t kLargestVersionFile = 65536;

// The number up to the next '.', and where the text goes on after it.
int32_t NextField(char** text) {
  if (*text == nullptr || **text == '\0') return 0;
  char* dot = std::strchr(*text, '.');
  if (dot != nullptr) *dot = '\0';
  // Read wider than 32 bits and clamped, so that a large field reads the same on the
  // 32-bit device and on a 64-bit PC (where a plain cast would wrap).
  long long value = std::strtoll(*text, nullptr, 10);
  *text = dot != nullptr ? dot + 1 : nullptr;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

bool ReadVersion(const char* path, VersionTriple* triple) {
  *triple = {0, 0, 0};
  char text[layout::kVersionTextBytes + 1];
  size_t n = 0;
  if (layout::IsDiscPath(path)) {
    // The disc's file through its one reader: parsed from the bytes that were checked.
    std::vector<uint8_t> bytes;
    if (ReadDiscFile(path, kLargestVersionFile, &bytes) != DiscRead::kRead) {
      console::Printf("Pas de version!\n");
      return false;
    }
    n = std::min(bytes.size(), layout::kVersionTextBytes);
    std::memcpy(text, bytes.data(), n);
  } else {
    FILE* file = sys::Fopen(path, "rt");
    if (file == nullptr) {
      console::Printf("Pas de version!\n");
      return false;
    }
    n = std::fread(text, 1, layout::kVersionTextBytes, file);
    std::fclose(file);
  }
  if (n == 0) return false;
  text[n] = '\0';
  char* rest = text;
  triple->major = NextField(&rest);
  triple->minor = NextField(&rest);
  triple->build = NextField(&rest);
  return true;
}

namespace {

// The difference is formed in 64 bits: far-apart fields must not overflow into the
// wrong sign.
int Difference(int32_t a, int32_t b) {
  int64_t d = static_cast<int64_t>(a) - b;
  if (d > INT32_MAX) return INT32_MAX;
  if (d < INT32_MIN) return INT32_MIN;
  return static_cast<int>(d);
}

}  // namespace

int CompareVersions(const VersionTriple* a, const VersionTriple* b) {
  if (a->major != b->major) return Difference(a->major, b->major);
  if (a->minor != b->minor) return Difference(a->minor, b->minor);
  return Difference(a->build, b->build);
}

void SayVersion(const VersionTriple* triple) {
  SayNumber(triple->major, nullptr, 1);
  PlayMessage(msgid::kVersionPoint, nullptr, Queued::kKeep);
  SayNumber(triple->minor, nullptr, 1);
  PlayMessage(msgid::kVersionPoint, nullptr, Queued::kKeep);
  SayNumber(triple->build, nullptr, 1);
}
