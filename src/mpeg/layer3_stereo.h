// Joint-stereo processing of a granule: mid/side and intensity stereo, both versions.
#pragma once

#include "mpeg/layer3_types.h"

// Intensity positions and (left, right) factors per line; 7 marks a line without intensity.
struct StereoWork {
  int32_t isPos[576];
  int32_t isRatio[576][2];
};

struct StereoParams {
  int32_t mode;           // only 1 (joint stereo) changes lines
  int32_t modeExtension;  // bit 1 mid/side, bit 0 intensity
  int32_t lsf;
  const GranuleInfo* block;   // channel 0's granule: block decisions and intensity scale
  const ScaleFactors* positions;  // channel 1's scale factors: intensity positions
  const SfBands* bands;
};

void StereoProcessLines(const StereoParams& params, int32_t spectrum[2][576], StereoWork& work);
