// Fixed-point steps of the Layer III stages. Values are 32-bit; sums are formed in 64 bits and
// cut back to their low 32 bits, which is 32-bit wrap-around arithmetic without the undefined
// behaviour of a signed overflow (only a damaged stream gets anywhere near it).
#pragma once

#include <cstdint>

namespace l3 {

inline int32_t Wrap(int64_t value) { return static_cast<int32_t>(value); }

// (a x b) >> shift: the 64-bit product shifted arithmetically, kept in 32 bits.
inline int32_t MulShift(int32_t a, int32_t b, int shift) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> shift);
}

// Q24 product; `a` may be a 64-bit sum, which is first cut to 32 bits.
inline int32_t Mul(int64_t a, int32_t b) { return MulShift(Wrap(a), b, 24); }

}  // namespace l3
