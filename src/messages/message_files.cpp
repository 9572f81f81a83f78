#include "messages/message_files.h"

#include <sys/stat.h>

#include <cstdio>

#include "layout/device_layout.h"
#include "platform/sys.h"
#include "trust/disc_trust.h"

namespace {

MessageFileKind FindIn(const char* folder, const char* id, char (&path)[kMessagePathSize]) {
  for (const MessageExtension& extension : kMessageExtensions) {
    std::snprintf(path, kMessagePathSize, layout::kDiscPromptFormat, folder, id, extension.text);
    // A file the signed disc lists is the prompt even when it is gone or no file: its read
    // then refuses the disc, where a lookup that passed over it would play another.
    struct stat st;
    if (sys::Stat(path, &st) == 0 || DiscListsPath(path)) return extension.kind;
  }
  return MessageFileKind::kNone;
}

}  // namespace

MessageFileKind FindMessageFile(const char* id, const char* language,
                                char (&path)[kMessagePathSize]) {
  MessageFileKind kind = FindIn(language, id, path);
  if (kind == MessageFileKind::kNone) kind = FindIn(layout::kGenericPromptFolder, id, path);
  // FindIn leaves the last path it tried, and the player's trace reports "missing" only for an
  // empty one.
  if (kind == MessageFileKind::kNone) path[0] = '\0';
  return kind;
}
