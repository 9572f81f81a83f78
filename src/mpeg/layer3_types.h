// Records of the Layer III decoder shared by its stages: the side information of a frame,
// the scale factors of a channel, the band boundaries and the Huffman table descriptors.
#pragma once

#include <cstdint>

struct GranuleInfo {
  uint8_t shortBlocks;  // windowSwitching and blockType 2: short or mixed block
  int32_t part23Length;
  int32_t bigValues;
  int32_t globalGain;
  int32_t scalefacCompress;
  int32_t windowSwitching;
  int32_t blockType;  // 0 normal, 1 start, 2 short, 3 stop
  int32_t mixedBlock;
  int32_t tableSelect[3];
  int32_t subblockGain[3];
  int32_t region0Count;
  int32_t region1Count;
  int32_t preflag;
  int32_t scalefacScale;
  int32_t count1TableSelect;
};

struct SideInfo {
  int32_t mainDataBegin;
  int32_t privateBits;
  int32_t scfsi[2][4];
  GranuleInfo granule[2][2];  // [channel][granule]
};

struct ScaleFactors {
  int32_t longSf[23];
  int32_t shortSf[3][13];  // [window][band]
};

struct SfBands {
  int32_t longStart[23];   // start line of each long band; the last is 576
  int32_t shortStart[14];  // start line of each short band within one window; the last is 192
};

struct HuffmanTable {
  int32_t number;
  int32_t xMax;
  int32_t yMax;
  int32_t linbits;
  int32_t nodeCount;  // 0: no codes, the region is all zeros
  // Pair (0, value) is a leaf; otherwise the forward distances to the 0 and 1 children.
  const int32_t (*nodes)[2];
  // For each value of the next kHuffmanJumpBits bits: node * 16 + bits of the walk over them.
  const uint16_t* jumps;
};

inline constexpr int kHuffmanJumpBits = 8;

// Bits of the reservoir, most significant first. Reads at or past `limit` bytes yield zero
// bits, so a damaged side information can never make a stage read outside the reservoir.
struct MainBits {
  const uint8_t* bytes;
  int32_t limit;  // bytes
  int32_t& pos;   // bit cursor

  uint32_t Bit() {
    int32_t byte = pos >> 3;
    uint32_t bit = byte < limit ? (bytes[byte] >> (7 - (pos & 7))) & 1u : 0u;
    ++pos;
    return bit;
  }
  uint32_t Bits(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 1) | Bit();
    return value;
  }
};
