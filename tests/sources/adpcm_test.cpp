// ADPCM decoding: the device's own reconstruction rule, saturation, and independence from
// how the stream is cut into chunks.
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "sources/adpcm.h"

namespace {

// Decodes small hand-made and random code streams and compares samples and decoder state with
// worked values. Chunk wraps bytes in a block that DecodeADPCM takes over, and Samples copies the
// result out and frees it, so a nested call leaves nothing to release but the state. Other tests
// call DecodeAdpcmCode directly on a state with a chosen predictor and index. The state carries
// the decoding from one chunk to the next, and the chunking test rests on that.
SampleBlock* Chunk(const std::vector<uint8_t>& bytes) {
  SampleBlock* block = NewSampleBlock(static_cast<int32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(block->Bytes(), bytes.data(), bytes.size());
  return block;
}

// Takes ownership of the block. length counts bytes, so half of it is the number of 16-bit
// samples; a null block gives an empty list.
std::vector<int16_t> Samples(SampleBlock* block) {
  std::vector<int16_t> out;
  if (block == nullptr) return out;
  out.assign(block->Samples(), block->Samples() + block->length / 2);
  FreeSampleBlock(block);
  return out;
}

// The fixed seed gives the same stream in each run, so a failure can be repeated.
std::vector<uint8_t> RandomCodes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(DecodeADPCM, UsesTheQuarterStepRuleWithoutTheEighthTerm) {
  AdpcmState* state = NewADPCM(0);
  // 0x7 from index 0: (7 * 7) >> 2 = 12, index 0 + 8; then 0xF: step 16, (16 * 7) >> 2 = 28 down.
  std::vector<int16_t> out = Samples(DecodeADPCM(Chunk({0x7F}), state));
  // One byte holds two codes, the high four bits first: 0x7, then 0xF.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(out[1], 12 - 28);
  // Both codes raise the index by 8, so 0 becomes 16.
  EXPECT_EQ(state->index, 16);
  FreeADPCM(state);

  AdpcmState negative{0, 0};
  EXPECT_EQ(DecodeAdpcmCode(&negative, 0xF), -12);
  EXPECT_EQ(negative.index, 8);
  AdpcmState odd{0, 9};  // step 17: (17 * 3) >> 2 = 12, where the usual rule gives 14
  EXPECT_EQ(DecodeAdpcmCode(&odd, 0x3), 12);
}

TEST(DecodeADPCM, SaturatesThePredictorAndBoundsTheIndex) {
  // Index 88 is the top: code 0x7 would add 8 but is held there, and its large step takes 32000
  // past the 16-bit range, where it must stop rather than wrap.
  AdpcmState up{32000, 88};
  EXPECT_EQ(DecodeAdpcmCode(&up, 0x7), 32767);
  EXPECT_EQ(up.index, 88);
  AdpcmState down{-32000, 88};
  EXPECT_EQ(DecodeAdpcmCode(&down, 0xF), -32768);
  AdpcmState low{0, 0};
  // Code 0 lowers the index, which must not go below 0.
  DecodeAdpcmCode(&low, 0x0);
  EXPECT_EQ(low.index, 0);

  // A long run of the largest code stays within range on the way.
  AdpcmState* state = NewADPCM(0);
  std::vector<int16_t> out = Samples(DecodeADPCM(Chunk(std::vector<uint8_t>(64, 0x77)), state));
  EXPECT_EQ(out.back(), 32767);
  // A wrapped sum would show as a drop from one sample to the next.
  for (size_t i = 1; i < out.size(); ++i) EXPECT_GE(out[i], out[i - 1]);
  EXPECT_EQ(state->index, 88);
  FreeADPCM(state);
}

TEST(DecodeADPCM, ChunkingDoesNotChangeTheSamples) {
  std::vector<uint8_t> stream = RandomCodes(1000, 7);
  AdpcmState* whole = NewADPCM(0);
  std::vector<int16_t> expected = Samples(DecodeADPCM(Chunk(stream), whole));
  ASSERT_EQ(expected.size(), 2000u);
  // Sizes 3, 128 and 999 do not divide 1000, so they end in shorter chunks of 1, 104 and 1 bytes.
  for (size_t cut : {1u, 3u, 128u, 999u}) {
    // A fresh state for each size, then kept across all its chunks; a new one per chunk would lose
    // predictor and index.
    AdpcmState* state = NewADPCM(0);
    std::vector<int16_t> pieces;
    for (size_t at = 0; at < stream.size(); at += cut) {
      std::vector<uint8_t> part(stream.begin() + at,
                                stream.begin() + std::min(stream.size(), at + cut));
      std::vector<int16_t> out = Samples(DecodeADPCM(Chunk(part), state));
      EXPECT_EQ(out.size(), 2 * part.size());
      pieces.insert(pieces.end(), out.begin(), out.end());
    }
    EXPECT_EQ(pieces, expected) << "chunks of " << cut;
    FreeADPCM(state);
  }
  FreeADPCM(whole);
}

TEST(DecodeADPCM, EmptyAndMissingInput) {
  AdpcmState* state = NewADPCM(0);
  state->predictor = 100;
  EXPECT_EQ(DecodeADPCM(Chunk({}), state), nullptr);  // released (the leak checker sees it)
  // An empty chunk must leave the decoding where it was.
  EXPECT_EQ(state->predictor, 100);
  EXPECT_EQ(DecodeADPCM(nullptr, state), nullptr);
  SampleBlock* kept = Chunk({1, 2});
  EXPECT_EQ(DecodeADPCM(kept, nullptr), nullptr);
  FreeSampleBlock(kept);  // not taken when there is no state
  FreeADPCM(state);
  FreeADPCM(nullptr);
}

}  // namespace
