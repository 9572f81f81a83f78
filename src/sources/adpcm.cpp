/*
 * Turns blocks of 4-bit codes into blocks of 16-bit samples. DecodeADPCM splits each byte and
 * passes both codes to DecodeAdpcmCode, which moves the predictor and step index in the shared
 * AdpcmState. Codes must therefore be decoded in stream order, with one state per stream.
 */
#include "platform/console.h"
#include "sources/adpcm.h"

#include <algorithm>
#include <cstdio>
#include <new>

const int kAdpcmStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Magnitudes 0 to 3 shrink the step by one index, 4 to 7 raise it by 2 to 8. The sign bit plays no
// part, so both halves are equal.
const int kAdpcmIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

AdpcmState* NewADPCM(int /*blockHeaders*/) {
  auto* state = new (std::nothrow) AdpcmState{0, 0};
  if (state == nullptr) console::Errorf("NewADPCM(): out of memory\n");
  return state;
}

void FreeADPCM(AdpcmState* state) { delete state; }

int DecodeAdpcmCode(AdpcmState* state, int code) {
  // The step is read before the index moves. From state {0, 0}, code 7 uses step 7: 49 >> 2 = 12,
  // so the sample is 12 and the index 8. Code 15 then uses step 16: 112 >> 2 = 28, giving -16.
  int step = kAdpcmStepTable[state->index];
  state->index = std::clamp(state->index + kAdpcmIndexTable[code & 15], 0, 88);
  int diff = (step * (code & 7)) >> 2;
  int predictor = (code & 8) ? state->predictor - diff : state->predictor + diff;
  state->predictor = std::clamp(predictor, -32768, 32767);
  return state->predictor;
}

SampleBlock* DecodeADPCM(SampleBlock* chunk, AdpcmState* state) {
  if (chunk == nullptr || state == nullptr) return nullptr;
  int bytes = chunk->length;
  if (bytes <= 0) {
    FreeSampleBlock(chunk);
    return nullptr;
  }
  // Each byte holds two codes and each code becomes a two-byte sample: 100 bytes in, 400 out.
  SampleBlock* out = NewSampleBlock(4 * bytes);
  if (out == nullptr) {
    console::Errorf("DecodeADPCM: malloc error\n");
    FreeSampleBlock(chunk);
    return nullptr;
  }
  const uint8_t* codes = chunk->Bytes();
  int16_t* samples = out->Samples();
  for (int i = 0; i < bytes; ++i) {
    samples[2 * i] = static_cast<int16_t>(DecodeAdpcmCode(state, codes[i] >> 4));
    samples[2 * i + 1] = static_cast<int16_t>(DecodeAdpcmCode(state, codes[i] & 15));
  }
  FreeSampleBlock(chunk);
  return out;
}
