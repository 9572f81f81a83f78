#include "mpeg/layer3_imdct.h"

#include "mpeg/layer3_stages.h"
#include "mpeg/layer3_tables.h"


namespace {

// m(a, b): the Q24 product of the transforms, a being a (wrapping) 32-bit sum.
constexpr auto m = MulQ24Sum;
const int32_t* const c = ImdctCos;

// The nine-point half of the 36-point transform: by output row 0..8, the value each row
// takes from the even (or odd) lines. The odd half is scaled by t36 afterwards.
void NinePoint(const int32_t v[9], int32_t row[9]) {
  int32_t t3 = m(v[3], c[3]);
  int32_t t6 = m(v[6], c[6]);
  int64_t a1, a2;

  a1 = int64_t{m(v[1], c[1])} + t3 + m(v[5], c[5]) + m(v[7], c[7]);
  a2 = int64_t{v[0]} + m(v[2], c[2]) + m(v[4], c[4]) + t6 + m(v[8], c[8]);
  row[0] = Wrap32(a1 + a2);
  row[8] = Wrap32(a2 - a1);

  a1 = m(int64_t{v[1]} - v[5] - v[7], c[3]);
  a2 = int64_t{m(int64_t{v[2]} - v[4] - v[8], c[6])} - v[6] + v[0];
  row[1] = Wrap32(a1 + a2);
  row[7] = Wrap32(a2 - a1);

  a1 = int64_t{m(v[1], c[5])} - t3 - m(v[5], c[7]) + m(v[7], c[1]);
  a2 = int64_t{v[0]} - m(v[2], c[8]) - m(v[4], c[2]) + t6 + m(v[8], c[4]);
  row[2] = Wrap32(a1 + a2);
  row[6] = Wrap32(a2 - a1);

  a1 = int64_t{m(v[1], c[7])} - t3 + m(v[5], c[1]) - m(v[7], c[5]);
  a2 = int64_t{v[0]} - m(v[2], c[4]) + m(v[4], c[8]) + t6 - m(v[8], c[2]);
  row[3] = Wrap32(a1 + a2);
  row[5] = Wrap32(a2 - a1);

  row[4] = Wrap32(int64_t{v[0]} - v[2] + v[4] - v[6] + v[8]);
}

// The inputs of the two nine-point halves: each line plus the one below it (y), then each odd
// y plus the odd y below it. Formed in one pass from the lines as read, each line loaded once
// and the previous odd sum kept in a register (two passes over x in place cost three times the
// instructions on a 32-bit core).
void SplitEvenOdd(const int32_t x[18], int32_t even[9], int32_t odd[9]) {
  int32_t below = x[1];
  int32_t oddBelow = Wrap32(int64_t{x[1]} + x[0]);
  even[0] = x[0];
  odd[0] = oddBelow;
#pragma GCC unroll 8
  for (int i = 1; i < 9; ++i) {
    const int32_t line = x[2 * i];
    const int32_t above = x[2 * i + 1];
    even[i] = Wrap32(int64_t{line} + below);
    const int32_t oddSum = Wrap32(int64_t{above} + line);
    odd[i] = Wrap32(int64_t{oddSum} + oddBelow);
    oddBelow = oddSum;
    below = above;
  }
}

// The twelve-point transform of one window: the five products the output needs.
struct ShortRows {
  int32_t a, b, r0, r2, r3, r4;
};

ShortRows ShortTransform(const int32_t* x, int w) {
  int64_t i0 = x[w], i1 = x[3 + w], i2 = x[6 + w], i3 = x[9 + w], i4 = x[12 + w], i5 = x[15 + w];
  int32_t p5 = Wrap32(i5 + i4 + i3 + i2);
  int32_t p4 = Wrap32(i4 + i3);
  int32_t p3 = m(i3 + i2 + i1 + i0, c[3]);  // cos(pi/6) is c[3]
  int32_t p2 = m(i2 + i1, c[3]);
  int32_t p1 = Wrap32(i1 + i0);
  int32_t p0 = Wrap32(i0);
  int64_t d = int64_t{p0} - p4;
  int32_t u = m(int64_t{p1} - p5, ImdctT12[1]);
  int64_t q0 = int64_t{p0} + m(p4, 1 << 23);
  int64_t q1 = int64_t{p1} + m(p5, 1 << 23);
  int32_t r5 = m(q1 + p3, ImdctT12[0]);
  int32_t r1 = m(q1 - p3, ImdctT12[2]);
  return {Wrap32(d + u), Wrap32(d - u), Wrap32(q0 - p2 - r1), Wrap32(q0 - p2 + r1), Wrap32(q0 + p2 + r5),
          Wrap32(q0 + p2 - r5)};
}

}  // namespace

void Imdct36(const int32_t x[18], const int32_t prev[18], int32_t next[18], const int32_t window[36], int32_t* out) {
  int32_t even[9], odd[9], evenRow[9], oddRow[9];
  SplitEvenOdd(x, even, odd);
  NinePoint(even, evenRow);
  NinePoint(odd, oddRow);
  const int32_t* W = window;
  for (int v = 0; v < 9; ++v) {
    int64_t s0 = evenRow[v];
    int64_t s1 = m(oddRow[v], ImdctT36[v]);
    next[9 + v] = m(s0 + s1, W[27 + v]);
    next[8 - v] = m(s0 + s1, W[26 - v]);
    out[32 * (8 - v)] = Wrap32(int64_t{prev[8 - v]} + m(s0 - s1, W[8 - v]));
    out[32 * (9 + v)] = Wrap32(int64_t{prev[9 + v]} + m(s0 - s1, W[9 + v]));
  }
}

void Imdct12(const int32_t x[18], const int32_t prev[18], int32_t next[18], const int32_t window[36], int32_t* out) {
  const int32_t* W = window;
  auto at = [out](int ts) -> int32_t& { return out[32 * ts]; };
  auto add = [](int32_t& target, int64_t base, int32_t value, int32_t factor) {
    target = Wrap32(base + m(value, factor));
  };
  for (int ts = 0; ts < 6; ++ts) at(ts) = prev[ts];

  ShortRows r = ShortTransform(x, 0);
  add(at(16), prev[16], r.a, W[10]);
  add(at(13), prev[13], r.a, W[7]);
  add(at(7), prev[7], r.b, W[1]);
  add(at(10), prev[10], r.b, W[4]);
  add(at(17), prev[17], r.r2, W[11]);
  add(at(12), prev[12], r.r2, W[6]);
  add(at(14), prev[14], r.r3, W[8]);
  add(at(15), prev[15], r.r3, W[9]);
  add(at(6), prev[6], r.r0, W[0]);
  add(at(11), prev[11], r.r0, W[5]);
  add(at(8), prev[8], r.r4, W[2]);
  add(at(9), prev[9], r.r4, W[3]);

  r = ShortTransform(x, 1);
  next[4] = m(r.a, W[10]);
  next[1] = m(r.a, W[7]);
  add(at(13), at(13), r.b, W[1]);
  add(at(16), at(16), r.b, W[4]);
  next[5] = m(r.r2, W[11]);
  next[0] = m(r.r2, W[6]);
  next[2] = m(r.r3, W[8]);
  next[3] = m(r.r3, W[9]);
  add(at(12), at(12), r.r0, W[0]);
  add(at(17), at(17), r.r0, W[5]);
  add(at(14), at(14), r.r4, W[2]);
  add(at(15), at(15), r.r4, W[3]);

  r = ShortTransform(x, 2);
  for (int k = 12; k < 18; ++k) next[k] = 0;
  next[10] = m(r.a, W[10]);
  next[7] = m(r.a, W[7]);
  add(next[1], next[1], r.b, W[1]);
  add(next[4], next[4], r.b, W[4]);
  next[11] = m(r.r2, W[11]);
  next[6] = m(r.r2, W[6]);
  next[8] = m(r.r3, W[8]);
  next[9] = m(r.r3, W[9]);
  add(next[0], next[0], r.r0, W[0]);
  add(next[5], next[5], r.r0, W[5]);
  add(next[2], next[2], r.r4, W[2]);
  add(next[3], next[3], r.r4, W[3]);
}

namespace {

// A subband whose 18 lines are all zero, as the silent top of most spectra is: both transforms
// would only add zeros to the previous granule's tails and save zeros for the next.
// Unrolled: asked of every subband of every granule, and the loop's counting was half of it.
bool IsSilent(const int32_t x[18]) {
  int32_t any = 0;
#pragma GCC unroll 18
  for (int k = 0; k < 18; ++k) any |= x[k];
  return any == 0;
}

// Unrolled, as IsSilent: the silent top of a spectrum passes its tails at every granule.
void PassTails(const int32_t prev[18], int32_t next[18], int32_t* out) {
#pragma GCC unroll 18
  for (int ts = 0; ts < 18; ++ts) {
    out[32 * ts] = prev[ts];
    next[ts] = 0;
  }
}

}  // namespace

void HybridFilterbankLines(const GranuleInfo& gi, const int32_t prev[576], int32_t next[576], int32_t in[576],
                           int32_t out[576]) {
  int32_t blockType = gi.windowSwitching ? gi.blockType : 0;
  for (int sb = 0; sb < 32; ++sb) {
    int32_t type = (sb < 2 && gi.mixedBlock && gi.windowSwitching) ? 0 : blockType;
    int32_t k = 18 * sb;
    if (IsSilent(in + k))
      PassTails(prev + k, next + k, out + sb);
    else if (type == 2)
      Imdct12(in + k, prev + k, next + k, ImdctWindow[2], out + sb);
    else
      Imdct36(in + k, prev + k, next + k, ImdctWindow[type], out + sb);
  }
}

void HybridFilterbank(MpegDecoder* dec, int ch, int gr, Q24 in[576], Q24 out[576]) {
  const Q24* prev = dec->overlap[ch][dec->overlapToggle];
  Q24* next = dec->overlap[ch][1 - dec->overlapToggle];
  HybridFilterbankLines(dec->sideInfo.granule[ch][gr], prev, next, in, out);
}
