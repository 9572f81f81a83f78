// The Layer III hybrid filterbank: per subband an inverse MDCT (one 36-point or three
// 12-point transforms), the block type's window and overlap-add with the previous granule.
#pragma once

#include <cstdint>

#include "mpeg/layer3_types.h"

// One long-block subband. x holds its 18 lines, unchanged; prev holds the previous granule's
// tail, next receives this granule's; out[32 x ts] for ts = 0..17.
void Imdct36(const int32_t x[18], const int32_t prev[18], int32_t next[18], const int32_t window[36], int32_t* out);
// One short-block subband; x holds the lines in frequency order (3 x f + window), unchanged.
void Imdct12(const int32_t x[18], const int32_t prev[18], int32_t next[18], const int32_t window[36], int32_t* out);

// in: 576 lines subband-major; out: 18 time slots of 32 subbands (32 x ts + sb).
void HybridFilterbankLines(const GranuleInfo& gi, const int32_t prev[576], int32_t next[576], int32_t in[576],
                           int32_t out[576]);
