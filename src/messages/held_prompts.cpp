#include "messages/held_prompts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "messages/message_queue.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "trust/disc_trust.h"

namespace {

// A prompt is a few seconds of speech; these bounds only keep a strange disc from taking
// the device's memory.
constexpr long long kLargestHeld = 1 << 20;
constexpr long long kMostHeld = 4 << 20;

std::mutex gLock;
std::deque<HeldPrompt> gHeld;  // a deque: adding never moves what a pointer was given to
long long gHeldBytes = 0;

const HeldPrompt* FindLocked(const char* id, const char* language) {
  for (const HeldPrompt& held : gHeld)
    if (std::strcmp(held.id, id) == 0 && std::strcmp(held.language, language) == 0) return &held;
  return nullptr;
}

bool Refuse(const char* path, const char* why) {
  console::Printf("Hold %s: %s\n", path, why);
  return false;
}

}  // namespace

bool ReadPromptFile(const char* path, std::vector<uint8_t>* bytes, long long limit) {
  // Through the disc's one reader: the bytes kept are the bytes checked.
  DiscRead read = ReadDiscFile(path, static_cast<size_t>(std::max(limit, 0LL)), bytes);
  if (read == DiscRead::kAbsent) return Refuse(path, "not there");
  return read == DiscRead::kRead;
}

bool HoldMessage(const char* id, const char* language) {
  char resolved[kMessageField];
  if (language != nullptr) std::snprintf(resolved, sizeof resolved, "%s", language);
  else CopyDefaultLanguage(resolved);
  std::lock_guard<std::mutex> hold(gLock);
  if (FindLocked(id, resolved) != nullptr) return true;
  HeldPrompt held{};
  std::snprintf(held.id, sizeof held.id, "%s", id);
  std::snprintf(held.language, sizeof held.language, "%s", resolved);
  held.kind = FindMessageFile(held.id, held.language, held.path);
  if (held.kind == MessageFileKind::kNone) return false;  // nothing to say on the disc either
  long long room = std::min(kLargestHeld, kMostHeld - gHeldBytes);
  // A prompt of a signed disc is held only as the manifest lists it.
  if (!ReadPromptFile(held.path, &held.bytes, room)) return false;
  gHeldBytes += static_cast<long long>(held.bytes.size());
  gHeld.push_back(std::move(held));
  return true;
}

// Unlike HoldMessage, this puts no default in place of a null language; the caller must pass a
// real one.
const HeldPrompt* FindHeldMessage(const char* id, const char* language) {
  std::lock_guard<std::mutex> hold(gLock);
  return FindLocked(id, language);
}
