// Copying one entry of a disc message folder: a regular file or a symbolic link.
#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "trust/disc_trust.h"
#include "update/message_copy.h"

namespace {

constexpr size_t kCopyBuffer = 65536;

CopyResult EndCopy(int source, int destination, CopyResult result) {
  sys::Close(source);
  sys::Close(destination);
  return result;
}

}  // namespace

void SaySetNotInstalled() {
  PlayMessage(msgid::kMessagesFailed, nullptr, Queued::kKeep);
  PlayMessage(msgid::kUpdateStops, nullptr, Queued::kKeep);
}

CopyResult CopyEntryFile(const char* source, const char* destination, const char* discPath) {
  // Opened without waiting and looked at: only a regular file is copied (reading a FIFO
  // or a device could hold the update for good).
  int in = sys::Open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (in < 0) {
    console::Printf("Open file for read: %s\n", std::strerror(errno));
    return CopyResult::kSourceFailed;
  }
  struct stat st;
  if (sys::Fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    console::Printf("Open file for read: %s is not a regular file\n", source);
    sys::Close(in);
    return CopyResult::kSourceFailed;
  }
  int out = sys::Open(destination, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    console::Printf("Open file for write: %s\n", std::strerror(errno));
    sys::Close(in);
    return CopyResult::kDestinationFailed;
  }
  console::Printf("File %s ", source);
  // The bytes written are the bytes hashed: what is checked is what is installed.
  DiscFileCheck check(discPath != nullptr ? discPath : source);
  long long total = 0;
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    ssize_t got = sys::Read(in, buffer.data(), buffer.size());
    if (got < 0) {
      console::Printf("not readable\n");
      return EndCopy(in, out, CopyResult::kReadFailed);
    }
    if (got > 0) console::Printf("R");
    check.Add(buffer.data(), static_cast<size_t>(got));
    total += got;
    ssize_t written = sys::Write(out, buffer.data(), static_cast<size_t>(got));
    if (written != got) {
      console::Printf("not writable\n");
      return EndCopy(in, out, CopyResult::kWriteFailed);
    }
    if (written > 0) console::Printf("W");
    if (got == 0) break;
  }
  // On the medium before it may take the place of the old file.
  if (sys::Fsync(out) != 0) {
    console::Printf("not writable\n");
    return EndCopy(in, out, CopyResult::kWriteFailed);
  }
  console::Printf("\n");
  if (discPath != nullptr && !check.Passes(total))
    return EndCopy(in, out, CopyResult::kNotAsSigned);
  return EndCopy(in, out, CopyResult::kCopied);
}

CopyResult CopyEntryLink(const char* source, const char* destination, const char* discPath) {
  console::Printf("File %s is a link", source);
  // Room for any target and its terminator.
  char target[PATH_MAX + 1] = {0};
  CopyResult result = CopyResult::kCopied;
  ssize_t length = sys::ReadLink(source, target, PATH_MAX);
  if (length < 0) {
    console::Printf("readlink: %s\n", std::strerror(errno));
    result = CopyResult::kSourceFailed;
  } else {
    target[length] = '\0';
  }
  // Checked as it is made: the target created is the one the manifest lists.
  if (result == CopyResult::kCopied && discPath != nullptr && !DiscLinkSigned(discPath)) {
    console::Printf(" and was NOT copied correctly\n");
    return CopyResult::kNotAsSigned;
  }
  if (sys::Symlink(target, destination) != 0) {
    console::Printf("symlink: %s\n", std::strerror(errno));
    result = CopyResult::kDestinationFailed;
  }
  console::Printf(result == CopyResult::kCopied ? " and was copied correctly\n" : " and was NOT copied correctly\n");
  return result;
}

CopyResult CopyFile(const char* source, const char* destination) {
  const CopyResult result = CopyEntryFile(source, destination, nullptr);
  if (result == CopyResult::kReadFailed || result == CopyResult::kWriteFailed) SaySetNotInstalled();
  return result;
}

CopyResult CopyLink(const char* source, const char* destination) {
  const CopyResult result = CopyEntryLink(source, destination, nullptr);
  if (result != CopyResult::kCopied) SaySetNotInstalled();
  return result;
}

// The entries were all there a moment ago: one that is gone now (the disc was pulled out)
// is a failed copy.
CopyResult CopyMessageEntry(const char* name, const char* destination) {
  struct stat st;
  if (sys::Lstat(name, &st) != 0) {
    console::Printf("lstat: %s\n", std::strerror(errno));
    SaySetNotInstalled();
    return CopyResult::kSourceFailed;
  }
  if (S_ISLNK(st.st_mode)) return CopyLink(name, destination);
  const CopyResult result = CopyFile(name, destination);
  // The other failures said it already.
  if (result == CopyResult::kSourceFailed || result == CopyResult::kDestinationFailed)
    SaySetNotInstalled();
  return result;
}
