// Polyphase synthesis filterbank: one time slot of 32 subband values per channel becomes 32 PCM
// samples per channel. The matrixing is a fast 32-point cosine transform; the history is kept as
// two halves of 16 columns, one column written per slot (twice, so that the 16 columns a slot
// reads lie side by side in every row), so nothing is ever shifted; the window is stored in the
// order it is read.
#include <algorithm>
#include <type_traits>

#include "mpeg/decoder.h"
#include "mpeg/synthesis_avx2.h"
#include "mpeg/tables.h"

namespace {

// X[m] = sum over k of cos((2k + 1) m pi / 2N) x[k], by Lee's recursion: the sums and the
// scaled differences of mirrored inputs are transformed at half length. `k` holds this
// length's constants, followed by those of the shorter lengths.
template <int N>
[[gnu::always_inline]] inline void CosineTransform(const Q24* x, Q24* out, const Q24* k) {
  constexpr int kHalf = N / 2;
  Q24 sums[kHalf];
  Q24 diffs[kHalf];
#pragma GCC unroll 16
  for (int i = 0; i < kHalf; ++i) {
    sums[i] = Wrap32(int64_t{x[i]} + x[N - 1 - i]);
    diffs[i] = MulQ24(Wrap32(int64_t{x[i]} - x[N - 1 - i]), k[i]);
  }
  Q24 even[kHalf];
  Q24 odd[kHalf + 1];
  CosineTransform<kHalf>(sums, even, k + kHalf);
  CosineTransform<kHalf>(diffs, odd, k + kHalf);
  odd[kHalf] = 0;
#pragma GCC unroll 16
  for (int m = 0; m < kHalf; ++m) {
    out[2 * m] = even[m];
    out[2 * m + 1] = Wrap32(int64_t{odd[m]} + odd[m + 1]);
  }
}

template <>
[[gnu::always_inline]] inline void CosineTransform<1>(const Q24* x, Q24* out, const Q24*) {
  out[0] = x[0];
}

Q24 Negate(Q24 value) { return Wrap32(-int64_t{value}); }

// Room for one more slot in the block: 32 samples per channel after outIndex.
bool SlotFits(const MpegDecoder* decoder) {
  const int64_t need = decoder->stereo ? 128 : 64;
  return int64_t{decoder->outBlock->length} + 4 >= 2 * int64_t{decoder->outIndex} + need;
}

// The window in reading order, its entries as wide as the product: where registers hold 64
// bits the multiplication then reads the coefficient straight from memory.
constexpr bool kWideRegisters = sizeof(void*) >= sizeof(int64_t);
using WindowTap = std::conditional_t<kWideRegisters, int64_t, int32_t>;
struct WideWindow {
  WindowTap taps[32][16];
};
constexpr WideWindow Widen(const Q24 (&window)[32][16]) {
  WideWindow wide{};
  for (int j = 0; j < 32; ++j) {
    for (int a = 0; a < 16; ++a) wide.taps[j][a] = window[j][a];
  }
  return wide;
}
const WideWindow kWindow = Widen(SynthesisWindow);

// The sum of taps (w * v) >> 24, each product cut to 32 bits on its own (its bits 24 to 55),
// the sum wrapping in 32 bits. A 32-bit core keeps the low words' top bytes and the high words
// in two sums, one add each, and moves the high words into place once at the end.
class TapSum {
 public:
  void Add(int64_t product) {
    if constexpr (kWideRegisters) {
      low_ += static_cast<uint32_t>(product >> 24);
    } else {
      const auto word = static_cast<uint64_t>(product);
      low_ += static_cast<uint32_t>(word) >> 24;
      high_ += static_cast<uint32_t>(word >> 32);
    }
  }
  int32_t Total() const { return static_cast<int32_t>(low_ + (high_ << 8)); }

 private:
  uint32_t low_ = 0;
  uint32_t high_ = 0;
};

// Output sample j of one channel: 16 window taps over the columns written 0..15 slots ago;
// `newest` is the row's copy of the current column, the older ones lie just before it.
int32_t WindowSum(const Q24* newest, const WindowTap (&window)[16]) {
  TapSum sum;
#pragma GCC unroll 16
  for (int age = 0; age < 16; ++age) sum.Add(window[age] * int64_t{newest[-age]});
  return sum.Total();
}

// Sample j of both channels in one pass over the window row, each coefficient loaded once for
// its two products: what a 32-bit core gains (a 64-bit one reads it within the multiplication).
void WindowPair(const Q24* left, const Q24* right, const WindowTap (&window)[16], int16_t* out) {
  TapSum l;
  TapSum r;
#pragma GCC unroll 16
  for (int age = 0; age < 16; ++age) {
    const int64_t w = window[age];
    l.Add(w * left[-age]);
    r.Add(w * right[-age]);
  }
  out[0] = ToPcm(l.Total());
  out[1] = ToPcm(r.Total());
}

#if defined(__arm__) && !defined(__thumb__)
#define MPEG_ARM_WINDOWING 1

// The window rows reversed, in the order of the history's addresses (oldest column first).
struct OldestFirstWindow {
  int32_t taps[32][16];
};
constexpr OldestFirstWindow Reverse(const Q24 (&window)[32][16]) {
  OldestFirstWindow reversed{};
  for (int j = 0; j < 32; ++j) {
    for (int a = 0; a < 16; ++a) reversed.taps[j][15 - a] = window[j][a];
  }
  return reversed;
}
const OldestFirstWindow kOldestFirst = Reverse(SynthesisWindow);

// One output sample on an ARM core, as ToPcm(WindowSum(...)): each group of four coefficients
// and four history values comes in with one load-multiple each (the compiler never pairs the
// loads by itself, and loads were two of a tap's five instructions); each product stays one
// smull, its low word's top byte and its high word added to the two sums as TapSum does.
// smull's low half goes to r8 and its high half over the coefficient, never over the
// multiplicand (ARMv5 forbids that). The sample is clamped to 16 bits here too, with no
// constant to load: it fits when its bits 15 to 31 all equal its sign. Both pointers move on
// by the 16 taps read.
constexpr int kWindowTaps = 16;  // read by WindowPcmArm from each history row

[[gnu::always_inline]] inline int32_t WindowPcmArm(const Q24*& oldest, const int32_t*& taps) {
  uint32_t low;
  uint32_t high;
  asm("ldmia %[taps]!, {r0, r1, r2, r3}\n\t"  // the first product starts both sums
      "ldmia %[values]!, {r4, r5, r6, r7}\n\t"
      "smull r8, r0, r4, r0\n\t"
      "mov %[low], r8, lsr #24\n\t"
      "mov %[high], r0\n\t"
      "smull r8, r1, r5, r1\n\t"
      "add %[low], %[low], r8, lsr #24\n\t"
      "add %[high], %[high], r1\n\t"
      "smull r8, r2, r6, r2\n\t"
      "add %[low], %[low], r8, lsr #24\n\t"
      "add %[high], %[high], r2\n\t"
      "smull r8, r3, r7, r3\n\t"
      "add %[low], %[low], r8, lsr #24\n\t"
      "add %[high], %[high], r3\n\t"
      ".rept 3\n\t"
      "ldmia %[taps]!, {r0, r1, r2, r3}\n\t"
      "ldmia %[values]!, {r4, r5, r6, r7}\n\t"
      "smull r8, r0, r4, r0\n\t"
      "add %[low], %[low], r8, lsr #24\n\t"
      "add %[high], %[high], r0\n\t"
      "smull r8, r1, r5, r1\n\t"
      "add %[low], %[low], r8, lsr #24\n\t"
      "add %[high], %[high], r1\n\t"
      "smull r8, r2, r6, r2\n\t"
      "add %[low], %[low], r8, lsr #24\n\t"
      "add %[high], %[high], r2\n\t"
      "smull r8, r3, r7, r3\n\t"
      "add %[low], %[low], r8, lsr #24\n\t"
      "add %[high], %[high], r3\n\t"
      ".endr\n\t"
      "add %[low], %[low], %[high], lsl #8\n\t"  // the sum, as TapSum::Total
      "mov %[low], %[low], asr #9\n\t"           // the sample before clamping
      "mov r0, %[low], asr #31\n\t"              // its sign: 0 or -1
      "teq r0, %[low], asr #15\n\t"
      "eorne %[low], r0, #0x8000\n\t"  // out of range: ~0x8000 is 0x7fff in 16 bits,
      "mvnne %[low], %[low]"           // ~(-1 ^ 0x8000) is 0x8000
      : [low] "=&r"(low), [high] "=&r"(high), [taps] "+r"(taps), [values] "+r"(oldest)
      :
      : "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "cc", "memory");
  return static_cast<int32_t>(low);
}

// The 32 samples of one channel, `channels` apart in `out`, from the history rows of the
// current half; the window's rows follow each other in kOldestFirst, so its pointer runs on.
template <int kChannels>
void WindowChannelArm(const Q24 (*rows)[2 * kSynthColumns], int newest, int16_t* out) {
  const int32_t* taps = kOldestFirst.taps[0];
  const Q24* oldest = &rows[0][newest - (kSynthColumns - 1)];
  for (int j = 0; j < 32; ++j) {
    out[kChannels * j] = static_cast<int16_t>(WindowPcmArm(oldest, taps));
    oldest += 2 * kSynthColumns - kWindowTaps;  // past the rest of the row, to the next one
  }
}
#endif

// Column c of a history row, in both of its places.
void StoreColumn(Q24* row, int c, Q24 value) {
  row[c] = value;
  row[c + kSynthColumns] = value;
}

// The slot's samples are written: the output and the history move on.
void Advance(MpegDecoder* decoder, int channels) {
  decoder->outIndex += 32 * channels;
  decoder->synthColumn = (decoder->synthColumn + 1) & 15;
  decoder->synthHalf = 1 - decoder->synthHalf;
}

// The samples of the slot from the history's current half `h`, in C++ or with AVX2 where the
// processor has it (an ARM core has its own, WindowChannelArm). `newest` is the current
// column's second place in each row.
[[maybe_unused]] void WindowSlot(const MpegDecoder* decoder, int h, int newest, int16_t* out,
                                 int channels) {
#ifdef MPEG_AVX2_WINDOWING
  if (HaveAvx2Windowing()) {
    for (int ch = 0; ch < channels; ++ch)
      WindowChannelAvx2(decoder->synthV[ch][h], newest, out + ch, channels);
    return;
  }
#endif
  if (channels == 2 && !kWideRegisters) {
    const Q24(*leftRows)[2 * kSynthColumns] = decoder->synthV[0][h];
    const Q24(*rightRows)[2 * kSynthColumns] = decoder->synthV[1][h];
    for (int j = 0; j < 32; ++j)
      WindowPair(&leftRows[j][newest], &rightRows[j][newest], kWindow.taps[j], out + 2 * j);
    return;
  }
  for (int ch = 0; ch < channels; ++ch) {
    const Q24(*rows)[2 * kSynthColumns] = decoder->synthV[ch][h];
    for (int j = 0; j < 32; ++j) {
      out[channels * j + ch] = ToPcm(WindowSum(&rows[j][newest], kWindow.taps[j]));
    }
  }
}

}  // namespace

// V[i] = sum over k of cos((16 + i)(2k + 1) pi / 64) S[k], i = 0..63, from the transform X:
// V[0..15] = X[16..31], V[16] = 0, V[17..47] = -X[31..1], V[48..63] = -X[0..15].
// V[0..31] go into the current half, V[32..63] into the other; row 16 of the current half is
// never written and stays 0.
void Dct32(MpegDecoder* decoder, const Q24* values, Q24 (*channelHistory)[32][2 * kSynthColumns]) {
  Q24 x[32];
  CosineTransform<32>(values, x, kDctCos);
  const int c = decoder->synthColumn;
  Q24(*current)[2 * kSynthColumns] = channelHistory[decoder->synthHalf];
  Q24(*other)[2 * kSynthColumns] = channelHistory[1 - decoder->synthHalf];
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) StoreColumn(current[j], c, x[16 + j]);
#pragma GCC unroll 16
  for (int j = 17; j < 32; ++j) StoreColumn(current[j], c, Negate(x[48 - j]));
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) StoreColumn(other[j], c, Negate(x[16 - j]));
#pragma GCC unroll 16
  for (int j = 16; j < 32; ++j) StoreColumn(other[j], c, Negate(x[j - 16]));
}

void SynthesizeSlot(MpegDecoder* decoder, const Q24* left, const Q24* right) {
  if (!SlotFits(decoder)) {
    decoder->outBlock->length = 0;
    return;
  }
  const int channels = decoder->stereo ? 2 : 1;
  Dct32(decoder, left, decoder->synthV[0]);
  if (channels == 2) Dct32(decoder, right, decoder->synthV[1]);

  const int c = decoder->synthColumn;
  const int h = decoder->synthHalf;
  int16_t* const out = reinterpret_cast<int16_t*>(decoder->outBlock) + decoder->outIndex;
  const int newest = c + kSynthColumns;
#ifdef MPEG_ARM_WINDOWING
  if (channels == 2) {
    WindowChannelArm<2>(decoder->synthV[0][h], newest, out);
    WindowChannelArm<2>(decoder->synthV[1][h], newest, out + 1);
  } else {
    WindowChannelArm<1>(decoder->synthV[0][h], newest, out);
  }
#else
  WindowSlot(decoder, h, newest, out, channels);
#endif
  Advance(decoder, channels);
}
