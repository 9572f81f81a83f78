// SampleBlock: one heap allocation, a signed 32-bit length in bytes followed by that many
// bytes of signed 16-bit little-endian PCM (stereo interleaved, left first). Sources create
// blocks; whoever holds one owns it; queuing it hands it to the audio output.
#pragma once

#include <cstdint>
#include <cstdlib>

struct SampleBlock {
  int32_t length;  // bytes of data that follow

  int16_t* Samples() { return reinterpret_cast<int16_t*>(this + 1); }
  const int16_t* Samples() const { return reinterpret_cast<const int16_t*>(this + 1); }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(SampleBlock) == 4, "the length word is the whole header");

// Room for `bytes` of data, length set to `bytes`; null when out of memory.
inline SampleBlock* NewSampleBlock(int32_t bytes) {
  if (bytes < 0) return nullptr;
  auto* block = static_cast<SampleBlock*>(std::malloc(sizeof(SampleBlock) + static_cast<size_t>(bytes)));
  if (block != nullptr) block->length = bytes;
  return block;
}

inline void FreeSampleBlock(SampleBlock* block) { std::free(block); }
