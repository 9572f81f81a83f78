// Layer I and II frames built bit by bit: the decoder must read allocations, scale-factor
// selection, scale factors and samples in the order of the bitstream syntax and requantise them
// to the exact Q24 values below. Each frame is compared with the synthesis of the expected
// subband values on a fresh history: the histories must be identical, word for word.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "mpeg/decoder.h"
#include "mpeg/mpeg.h"
#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

using Subbands = std::array<Q24, 32>;
struct Slot {
  Subbands left{};
  Subbands right{};
};

constexpr Q24 kScale[] = {33554432, 26632170, 21137967, 16777216, 13316085, 10568983,
                          8388608,  6658042,  5284491,  4194304};  // scale-factor indices 0..9

void ExpectFrameDecodesTo(const Bytes& frame, const std::vector<Slot>& slots, int stereo) {
  const std::string path = WriteTemp("built.bit", frame);
  void* handle = NewMPEG(path.c_str(), 0, -1);
  ASSERT_NE(handle, nullptr);
  SampleBlock* block = DecodeMPEG(512, handle);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->length, static_cast<int32_t>(slots.size()) * 64 * (stereo + 1));

  BareDecoder expected(stereo);
  for (const Slot& slot : slots) SynthesizeSlot(expected.d, slot.left.data(), slot.right.data());
  const auto* decoded = static_cast<const MpegDecoder*>(handle);
  EXPECT_EQ(std::memcmp(decoded->synthV, expected.d->synthV, sizeof decoded->synthV), 0)
      << "the subband values differ";
  EXPECT_EQ(Pcm(block->Samples(), block->Samples() + block->length / 2), expected.Output());
  FreeSampleBlock(block);
  DeleteMPEG(handle);
}

Bytes WithHeader(const Bytes& header, BitWriter& body, size_t frameSize) {
  Bytes frame = header;
  const Bytes bytes = body.Take(frameSize - 4);
  frame.insert(frame.end(), bytes.begin(), bytes.end());
  return frame;
}

// Layer I requantisation: (A * code + B) * scale factor.
Q24 Layer1(int allocation, int code, Q24 scale) {
  const Q24 a[] = {0, 11184810, 4793490};
  const Q24 b[] = {0, -11184810, -14380470};
  if (allocation == 14) return MulQ24(1024 * code - 16776703, scale);
  return MulQ24(a[allocation] * code + b[allocation], scale);
}

TEST(Layer1Frame, RequantisesAndSkipsForbiddenAllocation) {
  // Single channel, 32 kHz, 448 kbit/s: 672 bytes. Subband 0 two-bit samples at scale 1.0,
  // subband 1 fifteen-bit samples at scale 2.0, subband 2 the forbidden allocation 15.
  BitWriter bits;
  for (int sb = 0; sb < 32; ++sb) bits.Put(sb == 0 ? 1 : sb == 1 ? 14 : sb == 2 ? 15 : 0, 4);
  bits.Put(3, 6);
  bits.Put(0, 6);
  bits.Put(3, 6);
  std::vector<Slot> slots(12);
  for (int t = 0; t < 12; ++t) {
    const int code0 = t % 4;  // 0, 1, 2 give -2/3, 0, +2/3
    const int code1 = (t * 2731 + 5) % 32768;
    bits.Put(code0, 2);
    bits.Put(code1, 15);
    bits.Put(0xFFFF, 16);  // read and dropped
    slots[t].left[0] = Layer1(1, code0, kQ24One);
    slots[t].left[1] = Layer1(14, code1, kScale[0]);
  }
  EXPECT_EQ(slots[0].left[0], -11184810);
  EXPECT_EQ(slots[1].left[0], 0);
  EXPECT_EQ(slots[2].left[0], 11184810);
  ExpectFrameDecodesTo(WithHeader(Header(1, 0, 14, 2, 0, 3, 0), bits, 672), slots, 0);
}

TEST(Layer1Frame, JointSubbandsShareAllocationAndSamples) {
  // Joint stereo with mode extension 0: subbands 4 up are coded once, with a scale factor per
  // channel.
  BitWriter bits;
  bits.Put(2, 4);  // subband 0, left: three-bit samples
  bits.Put(0, 4);  // subband 0, right: none
  for (int sb = 1; sb < 4; ++sb) bits.Put(0, 8);
  for (int sb = 4; sb < 32; ++sb) bits.Put(sb == 5 ? 1 : 0, 4);
  bits.Put(3, 6);  // subband 0 left
  bits.Put(3, 6);  // subband 5 left: 1.0
  bits.Put(6, 6);  // subband 5 right: 0.5
  std::vector<Slot> slots(12);
  for (int t = 0; t < 12; ++t) {
    const int code0 = t % 8;
    const int code5 = t % 3;
    bits.Put(code0, 3);
    bits.Put(code5, 2);
    slots[t].left[0] = Layer1(2, code0, kQ24One);
    slots[t].left[5] = Layer1(1, code5, kQ24One);
    slots[t].right[5] = Layer1(1, code5, kScale[6]);
  }
  ExpectFrameDecodesTo(WithHeader(Header(1, 0, 14, 2, 0, 1, 0), bits, 672), slots, 1);
}

// Layer II ungrouped requantisation: s''' = factor * code - 1, then (s''' + D) * C, then the
// scale factor.
Q24 Ungrouped(int nb, int code, Q24 c, Q24 d, Q24 scale) {
  const Q24 fraction = (1 << (25 - nb)) * code - kQ24One;
  return MulQ24(MulQ24(fraction + d, c), scale);
}

TEST(Layer2Frame, LowRateTableGroupsAndScaleFactorSelection) {
  // Single channel, 44.1 kHz, 32 kbit/s: the low-rate table with 8 subbands, 104 bytes.
  const Q24 three[] = {-11184810, 0, 11184810};
  const Q24 nine[] = {-14913080, -11184810, -7456540, -3728270, 0,
                      3728270,   7456540,   11184810, 14913080};
  BitWriter bits;
  bits.Put(1, 4);  // subband 0: 3 levels, grouped in 5 bits
  bits.Put(3, 4);  // subband 1: 9 levels, grouped in 10 bits
  bits.Put(4, 3);  // subband 2: 15 levels, 4 bits
  for (int sb = 3; sb < 8; ++sb) bits.Put(0, 3);
  bits.Put(0, 2);  // subband 0: three scale factors
  bits.Put(2, 2);  // subband 1: one for all parts
  bits.Put(3, 2);  // subband 2: part 0, then parts 1 and 2
  const Q24 scale0[3] = {kQ24One, kScale[6], 0};  // index 63 silences part 2
  bits.Put(3, 6);
  bits.Put(6, 6);
  bits.Put(63, 6);
  bits.Put(0, 6);
  const Q24 scale2[3] = {kQ24One, kScale[9], kScale[9]};
  bits.Put(3, 6);
  bits.Put(9, 6);
  std::vector<Slot> slots(36);
  for (int g = 0; g < 12; ++g) {
    const int word0 = g * 7 % 27;
    const int word1 = g * 61 % 729;
    bits.Put(word0, 5);
    bits.Put(word1, 10);
    int codes[3];
    for (int k = 0; k < 3; ++k) bits.Put(codes[k] = (g + 5 * k) % 15, 4);
    int rest0 = word0, rest1 = word1;
    for (int k = 0; k < 3; ++k, rest0 /= 3, rest1 /= 9) {
      Subbands& s = slots[3 * g + k].left;
      s[0] = MulQ24(three[rest0 % 3], scale0[g / 4]);
      s[1] = MulQ24(nine[rest1 % 9], kScale[0]);
      s[2] = Ungrouped(4, codes[k], 17895697, 2097152, scale2[g / 4]);
    }
  }
  ExpectFrameDecodesTo(WithHeader(Header(2, 0, 1, 0, 0, 3, 0), bits, 104), slots, 0);
}

TEST(Layer2Frame, HighRateJointStereo) {
  // 44.1 kHz, 192 kbit/s, joint stereo with bound 4: the high-rate table, 30 subbands,
  // 626 bytes.
  BitWriter bits;
  bits.Put(0, 4);  // subband 0 left
  bits.Put(2, 4);  // subband 0 right: 7 levels, 3 bits
  for (int sb = 1; sb < 4; ++sb) bits.Put(0, 8);
  for (int sb = 4; sb < 30; ++sb) {
    const int nbal = sb <= 10 ? 4 : sb <= 22 ? 3 : 2;
    bits.Put(sb == 5 ? 1 : sb == 25 ? 3 : 0, nbal);  // 3 levels; 65535 levels (16 bits)
  }
  bits.Put(2, 2);  // subband 0 right
  bits.Put(1, 2);  // subband 5 left: parts 0-1, then part 2
  bits.Put(2, 2);  // subband 5 right: one for all
  bits.Put(0, 2);  // subband 25 left: three
  bits.Put(3, 2);  // subband 25 right: part 0, then parts 1-2
  bits.Put(3, 6);
  const Q24 right0 = kQ24One;
  bits.Put(3, 6);
  bits.Put(4, 6);
  const Q24 left5[3] = {kScale[3], kScale[3], kScale[4]};
  bits.Put(6, 6);
  const Q24 right5 = kScale[6];
  bits.Put(3, 6);
  bits.Put(4, 6);
  bits.Put(5, 6);
  const Q24 left25[3] = {kScale[3], kScale[4], kScale[5]};
  bits.Put(7, 6);
  bits.Put(8, 6);
  const Q24 right25[3] = {kScale[7], kScale[8], kScale[8]};
  const Q24 three[] = {-11184810, 0, 11184810};
  std::vector<Slot> slots(36);
  for (int g = 0; g < 12; ++g) {
    const int part = g / 4;
    int codes0[3];
    for (int k = 0; k < 3; ++k) bits.Put(codes0[k] = (g + 3 * k) % 7, 3);
    const int word5 = (g * 5 + 1) % 27;
    bits.Put(word5, 5);
    int codes25[3];
    for (int k = 0; k < 3; ++k) bits.Put(codes25[k] = (g * 4099 + k * 21845) % 65535, 16);
    int rest5 = word5;
    for (int k = 0; k < 3; ++k, rest5 /= 3) {
      Slot& s = slots[3 * g + k];
      s.right[0] = Ungrouped(3, codes0[k], 19173961, 4194304, right0);
      s.left[5] = MulQ24(three[rest5 % 3], left5[part]);
      s.right[5] = MulQ24(three[rest5 % 3], right5);
      s.left[25] = Ungrouped(16, codes25[k], 16777472, 512, left25[part]);
      s.right[25] = Ungrouped(16, codes25[k], 16777472, 512, right25[part]);
    }
  }
  ExpectFrameDecodesTo(WithHeader(Header(2, 0, 10, 0, 0, 1, 0), bits, 626), slots, 1);
}

TEST(Layer2Frame, SilentAllocationsGiveSilence) {
  Bytes frame = Header(2, 0, 10, 0, 0, 0, 0);
  frame.resize(626, 0);
  ExpectFrameDecodesTo(frame, std::vector<Slot>(36), 1);
}

// Blocks are sized from the header parsed last; a frame of the other channel count fits or
// empties its block, and decoding goes on.
TEST(ChannelModeChange, BlocksFollowTheHeaderParsedLast) {
  Bytes mono = Header(2, 0, 10, 0, 0, 3, 0);
  mono.resize(626, 0);
  Bytes stereo = Header(2, 0, 10, 0, 0, 0, 0);
  stereo.resize(626, 0);
  Bytes stream;
  for (const Bytes* frame : {&stereo, &mono, &stereo, &stereo}) {
    stream.insert(stream.end(), frame->begin(), frame->end());
  }
  const Decoded decoded = DecodeFile(WriteTemp("modes.bit", stream));
  // A single-channel frame in a block sized for two: the block holds what it wrote. A
  // two-channel frame in a block sized for one does not fit and leaves an empty block.
  EXPECT_EQ(decoded.blockBytes, (std::vector<int32_t>{4608, 2304, 0, 4608}));
}

}  // namespace
}  // namespace mpegtest
