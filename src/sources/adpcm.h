// ADPCM message decoding: 4-bit codes, two per byte (high nibble first), into 16-bit mono
// samples. The state carries over from chunk to chunk, so a stream may be cut at any byte.
#pragma once

#include "audio/sample_block.h"

struct AdpcmState {
  int predictor;  // last sample produced, -32768..32767
  int index;      // step index, 0..88
};

extern const int kAdpcmStepTable[89];
extern const int kAdpcmIndexTable[16];

// `blockHeaders` 0: a plain stream, the only form messages use.
AdpcmState* NewADPCM(int blockHeaders);
// Consumes `chunk` (ADPCM bytes) and returns its samples; null for an empty chunk.
SampleBlock* DecodeADPCM(SampleBlock* chunk, AdpcmState* state);
void FreeADPCM(AdpcmState* state);

// One code through the device's reconstruction: (step * (c & 7)) >> 2, no step/8 term.
// Updates `state` and returns the new sample. Shared with the encoder so that both sides
// agree to the bit.
int DecodeAdpcmCode(AdpcmState* state, int code);
