// The synthesis window on an x86-64 core with AVX2, chosen at run time: four 32 x 32 -> 64-bit
// products per instruction, each cut to its bits 24 to 55 as the portable code cuts it, so the
// samples are the same to the bit.
#pragma once

#include <cstdint>

#include "mpeg/decoder.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MPEG_AVX2_WINDOWING 1

// Whether this processor has AVX2 and the vector code is not turned off (asked once).
bool HaveAvx2Windowing();

// The 32 samples of one channel, `channels` apart in `out`, from the history rows of the
// current half; `newest` is the current column's second place in each row.
void WindowChannelAvx2(const Q24 (*rows)[2 * kSynthColumns], int newest, int16_t* out,
                       int channels);
#endif
