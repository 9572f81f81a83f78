// Q24 fixed point, the one number format of the MPEG decoder: a signed 32-bit value with 24
// fraction bits (1.0 is 2^24). Products are formed in 64 bits and shifted right on their own.
#pragma once

#include <algorithm>
#include <cstdint>

using Q24 = int32_t;

inline constexpr Q24 kQ24One = 1 << 24;

// (a * b) >> 24 with a 64-bit product; the shift is arithmetic (floor), the result kept in
// 32 bits.
inline constexpr Q24 MulQ24(int32_t a, int32_t b) {
  return static_cast<Q24>((static_cast<int64_t>(a) * b) >> 24);
}

// 32-bit sums that wrap instead of overflowing: a damaged stream can drive values anywhere,
// and the result of a valid stream is the same as with plain int additions.
inline constexpr int32_t Wrap32(int64_t value) { return static_cast<int32_t>(value); }

// MulQ24 of a sum formed in 64 bits: the sum is first cut to 32 bits, as a wrapping 32-bit sum.
inline constexpr Q24 MulQ24Sum(int64_t sum, int32_t b) { return MulQ24(Wrap32(sum), b); }

// A synthesis window sum as a 16-bit PCM sample: its bits 9 and up, clamped.
inline int16_t ToPcm(int32_t sum) {
  return static_cast<int16_t>(std::clamp(sum >> 9, -32768, 32767));
}
