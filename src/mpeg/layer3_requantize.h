// Requantisation: quantized lines to Q24 spectral values with global gain, scale factors,
// pretab and subblock gains applied.
#pragma once

#include "mpeg/layer3_types.h"

// Signed |i|^(4/3) in Q13 for i = -8191..8191, built from PowerTableBase by BuildPowerTable.
extern int32_t* const PowerTable;
// Fills PowerTable the first time it is called; later calls do nothing.
void BuildPowerTable();

// Short-block output stays in bit-stream order: per short band, window 0, 1, then 2.
void RequantizeLines(const GranuleInfo& gi, const ScaleFactors& sf, const SfBands& bands,
                     const int32_t quantized[576], int32_t out[576]);
