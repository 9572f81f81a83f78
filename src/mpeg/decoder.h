// The MPEG decoder object and the operations the layer decoders share: frame reading, the bit
// reader over a frame and the polyphase synthesis that turns subband slots into PCM.
//
// One heap object holds every buffer decoding needs, so a frame allocates nothing but the output
// block. Sample values are Q24 (fixed.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio/sample_block.h"
#include "mpeg/fixed.h"
#include "mpeg/layer3_types.h"

// The largest frame (1729 bytes with its header) fits with room to spare.
inline constexpr int kFrameDataSize = 2051;
// The Layer III reservoir: a ring of main data, followed by its mirror.
inline constexpr int kReservoirRing = 4096;
// Columns of the synthesis history: the 16 slots the window reaches back over.
inline constexpr int kSynthColumns = 16;

struct MpegDecoder {
  int bitPos;     // GetBits cursor in frameData, in bits, most significant bit first
  FILE* file;     // null once closed
  long filePos;   // search start; past the header once found; past the frame once decoded
  long fileEnd;   // exclusive limit for frames; -1 marks a failed opening
  uint8_t headerLocked;  // later headers must match the first frame's
  uint8_t frameData[kFrameDataSize];  // the current frame after its 4-byte header

  // Header of the frame parsed last, and what follows from it.
  int layer;          // 1, 2 or 3
  int protectionBit;  // 0: a 16-bit CRC follows the header
  int bitrateIndex;   // 1 to 14
  int paddingBit;
  int modeExtension;  // 0 to 3
  int emphasis;       // only compared between headers
  int allocTable;     // Layer II: 0 low rate, 1 high rate, 2 MPEG-2
  int jsBound;        // Layers I/II: first subband coded jointly
  int sbLimit;        // Layers I/II: subbands that carry an allocation
  int stereo;         // 1 unless single channel
  int frameSize;      // bytes, header included
  int mainDataSize;   // Layer III: main-data bytes carried by this frame
  int lsf;            // 1 for MPEG-2 half sample rates
  int mode;           // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int sampleRateIndex;  // 0 to 2

  // Layer III: bit reservoir bookkeeping, overlap-add halves, side information and scale
  // factors, and the reservoir ring with its mirror (layer3*.cpp).
  int reservoirFill;             // main-data bytes appended, in the read cursor's coordinates
  int part2Start;                // reservoirBitPos where the current channel's scale factors begin
  Q24 overlap[2][2][576];        // [channel][block]: previous granule's tails and this granule's
  int overlapToggle;             // which block holds the previous granule's tails
  SideInfo sideInfo;             // of the current frame
  ScaleFactors scaleFactors[2];  // per channel; survive from granule 0 to granule 1
  int reservoirWrite;            // ring index of the next main-data byte, 0..4095 between frames
  int reservoirBitPos;           // read cursor in bits from the start of reservoir
  uint8_t reservoir[2 * kReservoirRing];  // ring, then a mirror of its first bytes

  // Polyphase synthesis history: one column per slot, never shifted (synthesis.cpp). Column c
  // is kept twice, at c and c + kSynthColumns, so a slot's 16 taps of a row lie side by side.
  Q24 synthV[2][2][32][2 * kSynthColumns];  // [channel][half][row][column]
  int synthHalf;             // half read by the current slot's windowing
  int synthColumn;           // column written by the current slot

  int outIndex;           // next write in outBlock, in 16-bit units; 2 is the first sample
  SampleBlock* outBlock;  // block of the current decode call; null when none
};

// Frame reading (frame.cpp).
void OpenStream(MpegDecoder* decoder, const char* path, long start, long end);
// The same over a stream already open (the decoder closes it).
void OpenStream(MpegDecoder* decoder, FILE* file, long start, long end);
void CloseStream(MpegDecoder* decoder, int flags);  // bit 0: free the decoder too
void ResetDecoder(MpegDecoder* decoder);
bool FindFrame(MpegDecoder* decoder);
bool SeekFrame(MpegDecoder* decoder, long target);
SampleBlock* ReadSamples(MpegDecoder* decoder, int wantBytes);

// Samples one frame of the current header produces per channel.
int SamplesPerFrame(const MpegDecoder* decoder);
int BitrateKbps(const MpegDecoder* decoder);
int SampleRateHz(const MpegDecoder* decoder);

// Layer I and II frame decoders (layer12.cpp); bitPos on the first bit after header and CRC.
void DecodeLayer1(MpegDecoder* decoder);
void DecodeLayer2(MpegDecoder* decoder);

// One time slot: 32 subband values per channel (index = subband) into 32 PCM samples per
// channel appended to outBlock. `right` is read only when stereo is 1 (synthesis.cpp).
void SynthesizeSlot(MpegDecoder* decoder, const Q24* left, const Q24* right);
// The matrixing of one channel's slot into that channel's history, synthV[channel].
void Dct32(MpegDecoder* decoder, const Q24* values, Q24 (*channelHistory)[32][2 * kSynthColumns]);

// The next n bits (n <= 24) of frameData at bitPos, first bit most significant; n = 0 gives 0.
// Bits past the end of frameData read as 0 (a damaged frame can ask for more than it holds).
inline uint32_t GetBits(MpegDecoder* decoder, int n) {
  if (n == 0) return 0;
  const uint32_t pos = static_cast<uint32_t>(decoder->bitPos);
  decoder->bitPos += n;
  const uint32_t byte = pos >> 3;
  uint32_t word = 0;
  if (byte + 4 <= static_cast<uint32_t>(kFrameDataSize)) {
    const uint8_t* p = decoder->frameData + byte;
    word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  } else {
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t at = byte + i;
      const uint32_t value = at < static_cast<uint32_t>(kFrameDataSize) ? decoder->frameData[at] : 0;
      word |= value << (24 - 8 * i);
    }
  }
  return (word << (pos & 7)) >> (32 - n);
}
