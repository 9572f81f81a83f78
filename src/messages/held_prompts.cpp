/*
 * Keeps prompts in memory so that they can be found again without another read of their files.
 * HoldMessage settles the language, finds the file, reads it through ReadPromptFile and has
 * DiscBytesSigned check those same bytes before adding them to gHeld. FindHeldMessage looks a
 * prompt up by id and language. Both work under gLock, and no entry is ever removed, so a returned
 * pointer stays good after the lock is released.
 */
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
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the regular-file test then
  // turns it away.
  int fd = sys::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Refuse(path, std::strerror(errno));
  struct stat st;
  bool ok = false;
  if (sys::Fstat(fd, &st) != 0) Refuse(path, std::strerror(errno));
  else if (!S_ISREG(st.st_mode)) Refuse(path, "not a regular file");
  else if (st.st_size > limit) Refuse(path, "too large");
  else ok = true;
  if (ok) {
    // Sized once from the open file: later growth is ignored, and an early end is a failure that
    // leaves the buffer partly filled.
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < bytes->size()) {
      ssize_t got = sys::Read(fd, bytes->data() + done, bytes->size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) ok = Refuse(path, got < 0 ? std::strerror(errno) : "shorter than it was");
      else done += static_cast<size_t>(got);
    }
  }
  sys::Close(fd);
  return ok;
}

bool HoldMessage(const char* id, const char* language) {
  char resolved[kMessageField];
  if (language != nullptr) std::snprintf(resolved, sizeof resolved, "%s", language);
  else CopyDefaultLanguage(resolved);
  // Held through the read, so a second request for the same prompt waits and then finds it.
  std::lock_guard<std::mutex> hold(gLock);
  if (FindLocked(id, resolved) != nullptr) return true;
  HeldPrompt held{};
  std::snprintf(held.id, sizeof held.id, "%s", id);
  std::snprintf(held.language, sizeof held.language, "%s", resolved);
  held.kind = FindMessageFile(held.id, held.language, held.path);
  if (held.kind == MessageFileKind::kNone) return false;  // nothing to say on the disc either
  // With 3.5 MiB held, only 512 KiB may be added.
  long long room = std::min(kLargestHeld, kMostHeld - gHeldBytes);
  if (!ReadPromptFile(held.path, &held.bytes, room)) return false;
  // A prompt of a signed disc is held only as the manifest lists it.
  if (!DiscBytesSigned(held.path, held.bytes.data(), held.bytes.size())) return false;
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
