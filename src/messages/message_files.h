// Where a message's audio file is on the disc.
#pragma once

#include <cstddef>

enum class MessageFileKind { kNone, kMpeg, kAdpcm };

// The endings a message's file may have, in the order they are looked for in a folder.
struct MessageExtension {
  const char* text;
  MessageFileKind kind;
};
inline constexpr MessageExtension kMessageExtensions[] = {{"mp3", MessageFileKind::kMpeg},
                                                          {"mp2", MessageFileKind::kMpeg},
                                                          {"mpg", MessageFileKind::kMpeg},
                                                          {"m", MessageFileKind::kAdpcm}};

constexpr size_t kMessagePathSize = 32;  // "/cdrom/" + 9 + "/" + 9 + ".mp3" and the NUL

// The first existing file of the message, in the language folder and then in "gener":
// within a folder .mp3, .mp2 and .mpg before .m. Its path goes into `path`.
MessageFileKind FindMessageFile(const char* id, const char* language,
                                char (&path)[kMessagePathSize]);
