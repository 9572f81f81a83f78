// The search for a frame through bytes that are not frames: what it finds, and that its
// caller can stop it.
#include <gtest/gtest.h>

#include "mpeg/mpeg.h"
#include "mpeg_test_util.h"

namespace {

using mpegtest::Bytes;

// Four bytes that pass every check of a first header (MPEG-1 Layer III, 128 kbit/s,
// 44.1 kHz) but are never followed by a header one frame later.
Bytes HeaderLikeNoise(size_t bytes) {
  Bytes noise;
  while (noise.size() < bytes) noise.insert(noise.end(), {0xFF, 0xFB, 0x90, 0x00});
  return noise;
}

std::string VectorPath(const char* name) {
  const std::string dir = mpegtest::VectorsDir();
  return dir.empty() ? std::string() : dir + "/" + name;
}

// Noise of many search windows before a stream: the stream decodes as it does alone.
TEST(FrameSearch, StreamAfterHeaderLikeNoiseDecodesAsAlone) {
  for (const char* name : {"l2-fl10.bit", "l3-compl.bit", "l1-fl1.bit"}) {
    const std::string path = VectorPath(name);
    if (path.empty()) GTEST_SKIP() << "vectors missing";
    Bytes file = HeaderLikeNoise(100003);
    Bytes stream = mpegtest::ReadFile(path);
    file.insert(file.end(), stream.begin(), stream.end());
    mpegtest::Decoded alone = mpegtest::DecodeFile(path);
    mpegtest::Decoded after = mpegtest::DecodeFile(mpegtest::WriteTemp("noisy.mp3", file));
    ASSERT_TRUE(alone.opened) << name;
    ASSERT_TRUE(after.opened) << name;
    EXPECT_TRUE(after.pcm == alone.pcm) << name;
  }
}

int gAsked = 0;
bool StopAtOnce() { return ++gAsked > 0; }
bool NeverStop() { return (++gAsked, false); }

TEST(FrameSearch, CallerCanStopTheSearch) {
  const std::string path = VectorPath("l2-fl10.bit");
  if (path.empty()) GTEST_SKIP() << "vectors missing";
  Bytes file = HeaderLikeNoise(2 << 20);
  Bytes stream = mpegtest::ReadFile(path);
  file.insert(file.end(), stream.begin(), stream.end());
  const std::string noisy = mpegtest::WriteTemp("long-noise.mp3", file);

  gAsked = 0;
  SetMPEGSearchCancel(StopAtOnce);
  EXPECT_EQ(NewMPEG(noisy.c_str(), 0, -1), nullptr) << "stopped before the stream";
  EXPECT_EQ(gAsked, 1);

  gAsked = 0;
  SetMPEGSearchCancel(NeverStop);
  void* decoder = NewMPEG(noisy.c_str(), 0, -1);
  EXPECT_NE(decoder, nullptr);
  EXPECT_GT(gAsked, 100) << "asked while the noise is searched";
  DeleteMPEG(decoder);
  SetMPEGSearchCancel(nullptr);
}

}  // namespace
