// Where a message is looked for, in order.
#include "gtest/gtest.h"
#include "messages/message_files.h"
#include "simulated_sound.h"

namespace {

// All eight candidates exist at first. Each pass expects the best remaining one and then deletes
// it, so the next lookup must fall through to its successor in the list.
TEST(FindMessageFile, LanguageFolderFirstAndMpegBeforeAdpcm) {
  auto sound = testsupport::ConfigureSimulatedSound(1);
  testsupport::MakeDirs(sound.device + "/cdrom/en-gb");
  testsupport::MakeDirs(sound.device + "/cdrom/gener");
  const std::vector<std::pair<std::string, MessageFileKind>> order = {
      {"/cdrom/en-gb/upd005.mp3", MessageFileKind::kMpeg},
      {"/cdrom/en-gb/upd005.mp2", MessageFileKind::kMpeg},
      {"/cdrom/en-gb/upd005.mpg", MessageFileKind::kMpeg},
      {"/cdrom/en-gb/upd005.m", MessageFileKind::kAdpcm},
      {"/cdrom/gener/upd005.mp3", MessageFileKind::kMpeg},
      {"/cdrom/gener/upd005.mp2", MessageFileKind::kMpeg},
      {"/cdrom/gener/upd005.mpg", MessageFileKind::kMpeg},
      {"/cdrom/gener/upd005.m", MessageFileKind::kAdpcm},
  };
  for (const auto& [path, kind] : order) testsupport::WriteFile(sound.device + path, "x");
  testsupport::WriteFile(sound.device + "/cdrom/en-gb/upd005.wav", "x");  // never looked for
  for (const auto& [path, kind] : order) {
    char found[kMessagePathSize];
    // The path written to the buffer is the one the device sees, without the host folder in front.
    EXPECT_EQ(FindMessageFile("upd005", "en-gb", found), kind) << path;
    EXPECT_STREQ(found, path.c_str());
    ::unlink((sound.device + path).c_str());
  }
  char none[kMessagePathSize];
  // Only the .wav file is left now. A failed lookup must still write an empty string, since the
  // buffer starts uninitialised.
  EXPECT_EQ(FindMessageFile("upd005", "en-gb", none), MessageFileKind::kNone);
  EXPECT_STREQ(none, "");
}

// Nine characters is the longest id or language the queue keeps. The path here is 7 + 9 + 1 + 9 +
// 4 = 30 characters, so the buffer needs at least 31 bytes with the terminator.
TEST(FindMessageFile, LongestNamesFitThePathBuffer) {
  auto sound = testsupport::ConfigureSimulatedSound(1);
  testsupport::MakeDirs(sound.device + "/cdrom/abcdefghi");
  testsupport::WriteFile(sound.device + "/cdrom/abcdefghi/123456789.mpg", "x");
  char found[kMessagePathSize];
  EXPECT_EQ(FindMessageFile("123456789", "abcdefghi", found), MessageFileKind::kMpeg);
  EXPECT_STREQ(found, "/cdrom/abcdefghi/123456789.mpg");
}

}  // namespace
