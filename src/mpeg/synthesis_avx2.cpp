#include "mpeg/synthesis_avx2.h"

#ifdef MPEG_AVX2_WINDOWING
#include <immintrin.h>

#include <cstdlib>

#include "mpeg/tables.h"

namespace {

// The window's rows in the history's address order (oldest column first) and split by the
// parity of that order, each tap in a 64-bit lane: the multiply takes the low half of each lane.
struct SplitWindow {
  int64_t even[32][8];  // columns 0, 2, .. 14 counted from the oldest
  int64_t odd[32][8];   // columns 1, 3, .. 15
};

SplitWindow Split() {
  SplitWindow split{};
  for (int j = 0; j < 32; ++j) {
    for (int k = 0; k < 8; ++k) {
      split.even[j][k] = SynthesisWindow[j][15 - 2 * k];
      split.odd[j][k] = SynthesisWindow[j][14 - 2 * k];
    }
  }
  return split;
}

const SplitWindow kSplit = Split();

// Bits 24 to 55 of the four products of a's and b's even 32-bit lanes, in the low halves.
[[gnu::target("avx2")]] inline __m256i CutProducts(__m256i a, __m256i b) {
  return _mm256_srli_epi64(_mm256_mul_epi32(a, b), 24);
}

// One output sample: the 16 cut products of a row summed in 32 bits, as the portable code does.
[[gnu::target("avx2")]] inline int32_t WindowSum(const Q24* oldest, int j) {
  const auto* even = reinterpret_cast<const __m256i*>(kSplit.even[j]);
  const auto* odd = reinterpret_cast<const __m256i*>(kSplit.odd[j]);
  const __m256i older = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(oldest));
  const __m256i newer = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(oldest + 8));
  __m256i sum = CutProducts(older, _mm256_loadu_si256(even));
  sum = _mm256_add_epi32(sum, CutProducts(_mm256_srli_epi64(older, 32), _mm256_loadu_si256(odd)));
  sum = _mm256_add_epi32(sum, CutProducts(newer, _mm256_loadu_si256(even + 1)));
  sum =
      _mm256_add_epi32(sum, CutProducts(_mm256_srli_epi64(newer, 32), _mm256_loadu_si256(odd + 1)));
  // The four low halves added together; the high halves are never read.
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  half = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
  return _mm_cvtsi128_si32(half);
}

}  // namespace

bool HaveAvx2Windowing() {
  // UPDATER_MPEG_PORTABLE set: the portable code, as on a processor without AVX2 (the tests run
  // both ways).
  static const bool have =
      __builtin_cpu_supports("avx2") && std::getenv("UPDATER_MPEG_PORTABLE") == nullptr;
  return have;
}

[[gnu::target("avx2")]] void WindowChannelAvx2(const Q24 (*rows)[2 * kSynthColumns], int newest,
                                               int16_t* out, int channels) {
  for (int j = 0; j < 32; ++j) {
    out[channels * j] = ToPcm(WindowSum(&rows[j][newest - (kSynthColumns - 1)], j));
  }
}
#endif
