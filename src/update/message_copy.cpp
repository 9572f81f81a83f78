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
#include "update/message_update.h"

namespace {

constexpr size_t kCopyBuffer = 65536;

void SayCopyFailed() {
  PlayMessage(msgid::kMessagesFailed, nullptr, 1);
  PlayMessage(msgid::kUpdateStops, nullptr, 1);
}

int EndCopy(int source, int destination, int result) {
  sys::Close(source);
  sys::Close(destination);
  return result;
}

}  // namespace

int CopyEntryFile(const char* source, const char* destination, const char* discPath) {
  // Opened without waiting and looked at: only a regular file is copied (reading a FIFO
  // or a device could hold the update for good).
  int in = sys::Open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (in < 0) {
    console::Printf("Open file for read: %s\n", std::strerror(errno));
    return 1;
  }
  struct stat st;
  if (sys::Fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    console::Printf("Open file for read: %s is not a regular file\n", source);
    sys::Close(in);
    return 1;
  }
  int out = sys::Open(destination, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    console::Printf("Open file for write: %s\n", std::strerror(errno));
    sys::Close(in);
    return 2;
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
      return EndCopy(in, out, 3);
    }
    if (got > 0) console::Printf("R");
    check.Add(buffer.data(), static_cast<size_t>(got));
    total += got;
    ssize_t written = sys::Write(out, buffer.data(), static_cast<size_t>(got));
    if (written != got) {
      console::Printf("not writable\n");
      return EndCopy(in, out, 4);
    }
    if (written > 0) console::Printf("W");
    if (got == 0) break;
  }
  // On the medium before it may take the place of the old file.
  if (sys::Fsync(out) != 0) {
    console::Printf("not writable\n");
    return EndCopy(in, out, 4);
  }
  console::Printf("\n");
  if (discPath != nullptr && !check.Passes(total)) return EndCopy(in, out, 5);
  return EndCopy(in, out, 0);
}

int CopyEntryLink(const char* source, const char* destination, const char* discPath) {
  console::Printf("File %s is a link", source);
  // Room for any target and its terminator.
  char target[PATH_MAX + 1] = {0};
  int result = 0;
  ssize_t length = sys::ReadLink(source, target, PATH_MAX);
  if (length < 0) {
    console::Printf("readlink: %s\n", std::strerror(errno));
    result = 1;
  } else {
    target[length] = '\0';
  }
  // Checked as it is made: the target created is the one the manifest lists.
  if (result == 0 && discPath != nullptr && !DiscLinkSigned(discPath)) {
    console::Printf(" and was NOT copied correctly\n");
    return 5;
  }
  if (sys::Symlink(target, destination) != 0) {
    console::Printf("symlink: %s\n", std::strerror(errno));
    result = 2;
  }
  console::Printf(result == 0 ? " and was copied correctly\n" : " and was NOT copied correctly\n");
  return result;
}

int CopyFile(const char* source, const char* destination) {
  int result = CopyEntryFile(source, destination, nullptr);
  if (result == 3 || result == 4) SayCopyFailed();
  return result;
}

int CopyLink(const char* source, const char* destination) {
  int result = CopyEntryLink(source, destination, nullptr);
  if (result != 0) SayCopyFailed();
  return result;
}
