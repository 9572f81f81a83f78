// Where a decode starts and ends: the header lock that skips a frame of another kind, a Layer
// III start whose priming restores the bit reservoir, start and end in milliseconds measured
// from the first frame, an end before the start, and arguments at the ends of a long.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "mpeg/mpeg.h"
#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

// A vector stream cut into frames, with its whole decode.
struct Stream {
  explicit Stream(const char* name) : path(VectorsDir() + "/" + name) {
    bytes = ReadFile(path);
    frames = SplitFrames(path);
    whole = DecodeFile(path);
    // One block a frame; a Layer III frame whose main data is not there yet writes nothing.
    frameStart.push_back(0);
    for (const int32_t blockBytes : whole.blockBytes)
      frameStart.push_back(frameStart.back() + blockBytes / 2);
  }
  // The index of the frame holding byte `position`.
  size_t FrameAt(long position) const {
    size_t i = 0;
    while (frames[i].end <= position) ++i;
    return i;
  }
  // The number of frames that end by byte `position`.
  size_t FramesEndingBy(long position) const {
    size_t count = 0;
    while (count < frames.size() && frames[count].end <= position) ++count;
    return count;
  }
  // The samples of frames [from, to) of the whole decode.
  Pcm WholeFrames(size_t from, size_t to) const {
    return Pcm(whole.pcm.begin() + frameStart[from], whole.pcm.begin() + frameStart[to]);
  }
  // The stream without frame `dropped`.
  Bytes Without(size_t dropped) const {
    Bytes out(bytes.begin(), bytes.begin() + frames[dropped].begin);
    out.insert(out.end(), bytes.begin() + frames[dropped].end, bytes.end());
    return out;
  }

  std::string path;
  Bytes bytes;
  std::vector<FrameSpan> frames;
  Decoded whole;
  std::vector<long> frameStart;  // index in whole.pcm of each frame's first sample
};

class FramePositions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VectorsDir().empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  }
};

// One header field of one frame changed: the locked decoder passes that frame over as bytes
// that are not a header, so the output is that of the stream without it.
struct HeaderChange {
  const char* what;
  int byte;      // header byte changed: 1, 2 or 3
  uint8_t mask;  // bits of that byte replaced
  uint8_t bits;
  friend std::ostream& operator<<(std::ostream& out, const HeaderChange& c) {
    return out << c.what;
  }
};

class LockedHeader : public FramePositions, public ::testing::WithParamInterface<HeaderChange> {};

TEST_P(LockedHeader, FrameOfAnotherKindIsSkipped) {
  // MPEG-1 Layer II, 44.1 kHz stereo, 192 kbit/s, no emphasis.
  const Stream stream("l2-fl11.bit");
  constexpr size_t kChanged = 3;
  const HeaderChange& c = GetParam();
  Bytes changed = stream.bytes;
  uint8_t& field = changed[static_cast<size_t>(stream.frames[kChanged].begin + c.byte)];
  ASSERT_NE(field & c.mask, c.bits) << "the change must change the field";
  field = static_cast<uint8_t>((field & ~c.mask) | c.bits);
  const Decoded decoded = DecodeFile(WriteTemp("changed.bit", changed));
  EXPECT_EQ(decoded.blockBytes.size(), stream.frames.size() - 1);
  EXPECT_EQ(decoded.pcm, DecodeFile(WriteTemp("without.bit", stream.Without(kChanged))).pcm);
}

INSTANTIATE_TEST_SUITE_P(OneField, LockedHeader,
                         ::testing::Values(HeaderChange{"LayerI", 1, 0x06, 3 << 1},
                                           HeaderChange{"LayerIII", 1, 0x06, 1 << 1},
                                           HeaderChange{"ReservedLayer", 1, 0x06, 0},
                                           HeaderChange{"Mpeg2IdBit", 1, 0x08, 0},
                                           HeaderChange{"Sampling48kHz", 2, 0x0C, 1 << 2},
                                           HeaderChange{"ReservedSampling", 2, 0x0C, 3 << 2},
                                           HeaderChange{"Bitrate160", 2, 0xF0, 9 << 4},
                                           HeaderChange{"Emphasis50us", 3, 0x03, 1}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(FramePositions, Layer3StartPrimesTheBitReservoir) {
  // MPEG-1 Layer III, 48 kHz mono, 64 kbit/s: 1000 ms is 8000 bytes after the first header.
  const Stream stream("l3-compl.bit");
  const size_t target = stream.FrameAt(stream.frames[0].begin + 8000);
  ASSERT_GT(target, 6u);
  const Decoded decoded = DecodeFile(stream.path, 1000, -1);
  ASSERT_FALSE(decoded.blockBytes.empty());
  EXPECT_EQ(decoded.blockBytes.size(), stream.frames.size() - target);
  // The main data of the first frame reaches back into frames that only priming read.
  const Pcm expected = stream.WholeFrames(target, target + 1);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Pcm(decoded.pcm.begin(), decoded.pcm.begin() + decoded.blockBytes[0] / 2), expected);
}

TEST_F(FramePositions, StartAndEndInMillisecondsFromTheFirstFrame) {
  // MPEG-1 Layer III, 44.1 kHz, 128 kbit/s, whose first header is not at byte 0: 500 ms and
  // 1500 ms are 8000 and 24000 bytes after it.
  const Stream stream("l3-sin1k0db.bit");
  const long first = stream.frames[0].begin;
  ASSERT_GT(first, 0);
  const size_t from = stream.FrameAt(first + 8000);
  const size_t to = stream.FramesEndingBy(first + 24000);
  const Decoded decoded = DecodeFile(stream.path, 500, 1500);
  EXPECT_EQ(decoded.blockBytes.size(), to - from);
  EXPECT_EQ(decoded.pcm, stream.WholeFrames(from, to));
}

TEST_F(FramePositions, EndBeforeTheStartLeavesNothing) {
  // 1000 ms in and an end at 500 ms, 12000 bytes after the first header at 192 kbit/s: the
  // position follows the end back, nothing is left and nothing decodes.
  const Stream stream("l2-fl11.bit");
  const long first = stream.frames[0].begin;
  void* decoder = NewMPEG(stream.path.c_str(), 1000, 500);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(MPEGPosition(decoder), first + 12000);
  EXPECT_EQ(MPEGTimeLeft(decoder), 0);
  EXPECT_EQ(DecodeMPEG(512, decoder), nullptr);
  DeleteMPEG(decoder);
}

// Arguments at the ends of a long mean positions past any file, as on the device, whose long
// is 32 bits and whose positions are computed in 64: an end there decodes everything and a
// start there finds no frame.
TEST_F(FramePositions, ExtremeArgumentsArePastTheEndOfTheFile) {
  const Stream stream("l2-fl11.bit");
  for (const long end : {LONG_MAX, LONG_MIN, LONG_MAX / 8, LONG_MIN + 1}) {
    const Decoded decoded = DecodeFile(stream.path, 0, end);
    EXPECT_EQ(decoded.pcm, stream.whole.pcm) << "end " << end;
  }
  for (const long start : {LONG_MAX, LONG_MIN, LONG_MAX / 8, LONG_MIN + 1}) {
    void* decoder = NewMPEG(stream.path.c_str(), start, -1);
    EXPECT_EQ(decoder, nullptr) << "start " << start;
    DeleteMPEG(decoder);
  }
}

}  // namespace
}  // namespace mpegtest
