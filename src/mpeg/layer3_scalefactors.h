// Scale factors of one channel and granule, read from the bit reservoir.
#pragma once

#include "mpeg/layer3_types.h"

// MPEG-1. In granule 1, long-block groups whose scfsi flag is set keep granule 0's values.
void ReadScaleFactorBits(const GranuleInfo& gi, const int32_t scfsi[4], int gr, MainBits bits, ScaleFactors& sf);

// Half rates. The intensity channel (channel 1 with intensity stereo) uses its own width
// partitions. Sets gi.preflag.
void ReadScaleFactorBitsLsf(GranuleInfo& gi, bool intensityChannel, MainBits bits, ScaleFactors& sf);
