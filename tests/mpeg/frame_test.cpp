// Frame reading and the public interface: synchronisation, block sizes, start and end
// positions with priming, header matching, CRC words, and the failures of opening.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mpeg/decoder.h"
#include "mpeg/mpeg.h"
#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

// MPEG-1 Layer II, 44.1 kHz stereo, 192 kbit/s, with CRC words.
constexpr const char* kStereoLayer2 = "l2-fl11.bit";
constexpr int kLayer2StereoFrameBytes = 1152 * 2 * 2;

class FrameReading : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VectorsDir().empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
    path_ = VectorsDir() + "/" + kStereoLayer2;
    bytes_ = ReadFile(path_);
    frames_ = SplitFrames(path_);
    ASSERT_GT(frames_.size(), 20u);
    whole_ = DecodeFile(path_);
  }

  Bytes Frame(size_t i) const {
    return Bytes(bytes_.begin() + frames_[i].begin, bytes_.begin() + frames_[i].end);
  }
  Bytes Frames(size_t from, size_t to) const {
    return Bytes(bytes_.begin() + frames_[from].begin, bytes_.begin() + frames_[to - 1].end);
  }
  // The samples of frames [from, to) of the whole decode.
  Pcm WholeFrames(size_t from, size_t to) const {
    const size_t per = kLayer2StereoFrameBytes / 2;
    return Pcm(whole_.pcm.begin() + static_cast<long>(from * per),
               whole_.pcm.begin() + static_cast<long>(to * per));
  }
  // The index of the frame holding byte `position`.
  size_t FrameAt(long position) const {
    size_t i = 0;
    while (frames_[i].end <= position) ++i;
    return i;
  }

  std::string path_;
  Bytes bytes_;
  std::vector<FrameSpan> frames_;
  Decoded whole_;
};

TEST_F(FrameReading, BlocksHoldWholeFrames) {
  // 512 bytes ask for one frame; 5000 for two; the last block holds what is left.
  for (const int blockBytes : whole_.blockBytes) EXPECT_EQ(blockBytes, kLayer2StereoFrameBytes);
  const Decoded pairs = DecodeFile(path_, 0, -1, 5000);
  ASSERT_EQ(pairs.blockBytes.size(), (frames_.size() + 1) / 2);
  for (size_t i = 0; i + 1 < pairs.blockBytes.size(); ++i) {
    EXPECT_EQ(pairs.blockBytes[i], 2 * kLayer2StereoFrameBytes);
  }
  EXPECT_EQ(pairs.blockBytes.back(), (frames_.size() % 2 ? 1 : 2) * kLayer2StereoFrameBytes);
  EXPECT_EQ(pairs.pcm, whole_.pcm);
}

TEST_F(FrameReading, PositionAndTimeLeftStartAtTheFirstFrame) {
  void* decoder = NewMPEG(path_.c_str(), 0, -1);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(MPEGPosition(decoder), 0);
  EXPECT_EQ(MPEGTimeLeft(decoder), static_cast<long>(bytes_.size()) / (192 / 8));
  DeleteMPEG(decoder);
}

TEST_F(FrameReading, BytesBeforeTheFirstFrameAreSkipped) {
  const std::string text = "TAG a title that is not audio";
  Bytes stream(text.begin(), text.end());
  const Bytes partial = Frame(3);
  stream.insert(stream.end(), partial.end() - 100, partial.end());  // the tail of a frame
  const Bytes rest = Frames(0, frames_.size());
  stream.insert(stream.end(), rest.begin(), rest.end());
  void* decoder = NewMPEG(WriteTemp("garbage.bit", stream).c_str(), 0, -1);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(MPEGPosition(decoder), static_cast<long>(text.size() + 100));
  DeleteMPEG(decoder);
  EXPECT_EQ(DecodeFile(WriteTemp("garbage.bit", stream)).pcm, whole_.pcm);
}

// Four bytes that pass as a header, in a tag before the stream, are not the stream: no frame
// follows where they say the next one is.
TEST_F(FrameReading, LookAlikeHeaderBeforeTheFirstFrameIsPassedOver) {
  Bytes stream = {'I', 'D', '3', 0xFF, 0xFB, 0x90, 0x00};  // MPEG-1 Layer III, 128 kbit/s
  stream.insert(stream.end(), 600, 0x55);
  const Bytes rest = Frames(0, frames_.size());
  stream.insert(stream.end(), rest.begin(), rest.end());
  void* decoder = NewMPEG(WriteTemp("lookalike.bit", stream).c_str(), 0, -1);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(MPEGPosition(decoder), 607);
  EXPECT_EQ(MPEGLayer(decoder), 2);
  DeleteMPEG(decoder);
  EXPECT_EQ(DecodeFile(WriteTemp("lookalike.bit", stream)).pcm, whole_.pcm);
}

TEST_F(FrameReading, StartInMillisecondsPrimesAndStartsOnItsFrame) {
  // 500 ms at 192 kbit/s is 12000 bytes after the first header.
  const size_t target = FrameAt(12000);
  ASSERT_GT(target, 6u);
  void* decoder = NewMPEG(path_.c_str(), 500, -1);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(MPEGPosition(decoder), frames_[target].begin);
  SampleBlock* block = DecodeMPEG(512, decoder);
  ASSERT_NE(block, nullptr);
  // Six frames of priming leave the synthesis history as a decode from the start does.
  EXPECT_EQ(Pcm(block->Samples(), block->Samples() + block->length / 2),
            WholeFrames(target, target + 1));
  EXPECT_EQ(MPEGPosition(decoder), frames_[target].end);
  FreeSampleBlock(block);
  DeleteMPEG(decoder);
}

TEST_F(FrameReading, StartAndEndInBytes) {
  // From the frame holding byte 5000 to the last frame that ends by byte 20000.
  const size_t first = FrameAt(5000);
  size_t last = first;
  while (frames_[last + 1].end <= 20000) ++last;
  EXPECT_EQ(DecodeFile(path_, -5000, -20000).pcm, WholeFrames(first, last + 1));
}

TEST_F(FrameReading, EndInMilliseconds) {
  // 250 ms at 192 kbit/s: frames that end by byte 6000.
  size_t count = 0;
  while (frames_[count].end <= 6000) ++count;
  EXPECT_EQ(DecodeFile(path_, 0, 250).pcm, WholeFrames(0, count));
}

TEST_F(FrameReading, StartBeyondTheLastFrameGivesNoDecoder) {
  EXPECT_EQ(NewMPEG(path_.c_str(), -static_cast<long>(bytes_.size()) - 10, -1), nullptr);
  EXPECT_EQ(NewMPEG(path_.c_str(), 100000, -1), nullptr);
}

TEST_F(FrameReading, FrameWithAnotherBitrateIsSkipped) {
  Bytes stream = Frames(0, frames_.size());
  const long third = frames_[3].begin;
  stream[third + 2] = static_cast<uint8_t>((stream[third + 2] & 0x0F) | (9 << 4));  // 160 kbit/s
  Bytes without = Frames(0, 3);
  const Bytes after = Frames(4, frames_.size());
  without.insert(without.end(), after.begin(), after.end());
  const Decoded skipped = DecodeFile(WriteTemp("bitrate.bit", stream));
  EXPECT_EQ(skipped.blockBytes.size(), frames_.size() - 1);
  EXPECT_EQ(skipped.pcm, DecodeFile(WriteTemp("without.bit", without)).pcm);
}

TEST_F(FrameReading, ReservedSamplingIndexIsNeverAccepted) {
  Bytes stream = Frames(0, frames_.size());
  stream[2] |= 3 << 2;  // the first header: sampling index 3
  const Decoded decoded = DecodeFile(WriteTemp("reserved.bit", stream));
  EXPECT_EQ(decoded.pcm, DecodeFile(WriteTemp("rest.bit", Frames(1, frames_.size()))).pcm);
}

TEST_F(FrameReading, CrcProtectedDecodesLikeUnprotected) {
  // The same frames without their CRC words: protection bit set, the two bytes taken out and
  // the frame filled up at its end, where only ancillary bits are.
  Bytes unprotected;
  for (size_t i = 0; i < frames_.size(); ++i) {
    Bytes frame = Frame(i);
    ASSERT_EQ(frame[1] & 1, 0) << "the fixture carries CRC words";
    frame[1] |= 1;
    frame.erase(frame.begin() + 4, frame.begin() + 6);
    frame.insert(frame.end(), 2, 0);
    unprotected.insert(unprotected.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(DecodeFile(WriteTemp("nocrc.bit", unprotected)).pcm, whole_.pcm);
}

TEST_F(FrameReading, CutLastFrameIsNotDecoded) {
  Bytes stream = Frames(0, 5);
  stream.erase(stream.end() - 10, stream.end());
  const Decoded decoded = DecodeFile(WriteTemp("cut.bit", stream));
  EXPECT_EQ(decoded.pcm, WholeFrames(0, 4));
}

TEST(FrameOpening, NullAndZeroArguments) {
  EXPECT_EQ(NewMPEG(nullptr, 0, -1), nullptr);
  EXPECT_EQ(DecodeMPEG(512, nullptr), nullptr);
  DeleteMPEG(nullptr);
  EXPECT_EQ(MPEGBitrate(nullptr), 0);
  EXPECT_EQ(MPEGChannels(nullptr), 0);
  EXPECT_EQ(MPEGSampleRate(nullptr), 0);
  EXPECT_EQ(MPEGPosition(nullptr), 0);
  EXPECT_EQ(MPEGTimeLeft(nullptr), 0);
  EXPECT_EQ(MPEGLayer(nullptr), 0);
  EXPECT_EQ(MPEGVersion(nullptr), 0);

  Bytes stream = Header(2, 0, 4, 1, 0, 3, 0);
  stream.resize(5 * 192, 0);  // five silent 192-byte frames at 48 kHz, 64 kbit/s
  for (int i = 1; i < 5; ++i) {
    const Bytes header = Header(2, 0, 4, 1, 0, 3, 0);
    std::copy(header.begin(), header.end(), stream.begin() + 192 * i);
  }
  void* decoder = NewMPEG(WriteTemp("silent.bit", stream).c_str(), 0, -1);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(DecodeMPEG(0, decoder), nullptr);
  EXPECT_EQ(DecodeMPEG(-1, decoder), nullptr);  // not a request for four gigabytes
  SampleBlock* block = DecodeMPEG(512, decoder);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->length, 2304);
  for (int i = 0; i < block->length / 2; ++i) EXPECT_EQ(block->Samples()[i], 0);
  FreeSampleBlock(block);
  DeleteMPEG(decoder);
}

TEST(FrameOpening, MissingFileIsReportedOnce) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(NewMPEG("/nonexistent/prompt.mp2", 0, -1), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "/nonexistent/prompt.mp2: No such file or directory\n");
}

TEST(FrameOpening, TextFileGivesNoDecoderSilently) {
  const std::string text = "This is a list of prompts, not audio.\n";
  const std::string path = WriteTemp("text.mp2", Bytes(text.begin(), text.end()));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(NewMPEG(path.c_str(), 0, -1), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(NewMPEG(WriteTemp("empty.mp2", {}).c_str(), 0, -1), nullptr);
}

TEST(FrameOpening, TimeLeftAt64Kbps) {
  // 48 kHz, 64 kbit/s single channel: 192-byte frames; an end 8000 bytes on.
  Bytes stream;
  for (int i = 0; i < 60; ++i) {
    Bytes frame = Header(2, 0, 4, 1, 0, 3, 0);
    frame.resize(192, 0);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  void* decoder = NewMPEG(WriteTemp("64k.bit", stream).c_str(), 0, -8000);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(MPEGBitrate(decoder), 64);
  EXPECT_EQ(MPEGTimeLeft(decoder), 1000);
  DeleteMPEG(decoder);
}

struct FormatCase {
  const char* name;
  int layer, version, rate, channels, kbps;
};

class StreamFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StreamFormats, QueriesReportTheFirstFrame) {
  if (VectorsDir().empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  const FormatCase& c = GetParam();
  void* decoder = NewMPEG((VectorsDir() + "/" + c.name).c_str(), 0, -1);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(MPEGLayer(decoder), c.layer);
  EXPECT_EQ(MPEGVersion(decoder), c.version);
  EXPECT_EQ(MPEGSampleRate(decoder), c.rate);
  EXPECT_EQ(MPEGChannels(decoder), c.channels);
  EXPECT_EQ(MPEGBitrate(decoder), c.kbps);
  DeleteMPEG(decoder);
}

INSTANTIATE_TEST_SUITE_P(Vectors, StreamFormats,
                         ::testing::Values(FormatCase{"l2-fl11.bit", 2, 1, 44100, 2, 192},
                                           FormatCase{"l2-fl12.bit", 2, 1, 48000, 2, 192},
                                           FormatCase{"l1-fl1.bit", 1, 1, 32000, 2, 384},
                                           FormatCase{"l1-fl4.bit", 1, 1, 32000, 1, 32},
                                           FormatCase{"l2-test32.bit", 2, 2, 24000, 2, 128},
                                           FormatCase{"l2-fl14.bit", 2, 1, 48000, 2, 384}));

// The header of a one-frame file as the decoder reads it.
struct HeaderCase {
  int layer, lsf, bitrateIndex, rateIndex, padding, mode, ext;
  int allocTable, sbLimit, jsBound, frameSize;
};

class HeaderFields : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderFields, TablesBoundsAndSizeFollowRateAndMode) {
  const HeaderCase& c = GetParam();
  // One frame that is the whole file: a frame size other than the expected one leaves the
  // header unconfirmed (nothing follows it, or the file ends inside it) and gives no decoder.
  Bytes stream = Header(c.layer, c.lsf, c.bitrateIndex, c.rateIndex, c.padding, c.mode, c.ext);
  stream.resize(static_cast<size_t>(c.frameSize), 0);
  void* handle = NewMPEG(WriteTemp("header.bit", stream).c_str(), 0, -1);
  ASSERT_NE(handle, nullptr) << "no frame of " << c.frameSize << " bytes";
  const auto* d = static_cast<const MpegDecoder*>(handle);
  if (c.layer == 2) {
    EXPECT_EQ(d->allocTable, c.allocTable);
  }
  EXPECT_EQ(d->sbLimit, c.sbLimit);
  EXPECT_EQ(d->jsBound, c.jsBound);
  EXPECT_EQ(d->frameSize, c.frameSize);
  EXPECT_EQ(d->stereo, c.mode != 3);
  DeleteMPEG(handle);
}

INSTANTIATE_TEST_SUITE_P(
    RateAndMode, HeaderFields,
    ::testing::Values(
        // Layer II single channel: 48 kHz 56 kbit/s, 32 kHz 48 kbit/s, 44.1 kHz 32 kbit/s.
        HeaderCase{2, 0, 3, 1, 0, 3, 0, 1, 27, 0, 168},
        HeaderCase{2, 0, 2, 2, 0, 3, 0, 0, 12, 0, 216},
        HeaderCase{2, 0, 1, 0, 0, 3, 0, 0, 8, 0, 104},
        // Layer II stereo at 44.1 kHz: 192, 112 and 96 kbit/s (96, 56, 48 per channel).
        HeaderCase{2, 0, 10, 0, 0, 0, 0, 1, 30, 30, 626},
        HeaderCase{2, 0, 10, 0, 1, 0, 0, 1, 30, 30, 627},
        HeaderCase{2, 0, 7, 0, 0, 2, 0, 1, 27, 27, 365},
        HeaderCase{2, 0, 6, 0, 0, 0, 0, 0, 8, 8, 313},
        // Joint stereo: the bound by mode extension, never above the subband limit.
        HeaderCase{2, 0, 10, 0, 0, 1, 0, 1, 30, 4, 626},
        HeaderCase{2, 0, 10, 0, 0, 1, 3, 1, 30, 16, 626},
        HeaderCase{2, 0, 6, 2, 0, 1, 3, 0, 12, 12, 432},
        HeaderCase{1, 0, 12, 0, 0, 1, 1, 0, 32, 8, 416},
        // Layer I: padding counts at 44.1 kHz only.
        HeaderCase{1, 0, 12, 0, 1, 0, 0, 0, 32, 32, 420},
        HeaderCase{1, 0, 12, 1, 1, 0, 0, 0, 32, 32, 384},
        // MPEG-2 Layer II: its own table, 30 subbands.
        HeaderCase{2, 1, 12, 1, 0, 0, 0, 2, 30, 30, 768},
        HeaderCase{2, 1, 8, 2, 1, 3, 0, 2, 30, 0, 577}));

}  // namespace
}  // namespace mpegtest
