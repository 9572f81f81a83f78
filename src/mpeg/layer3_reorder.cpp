#include "mpeg/layer3_reorder.h"

#include <cstdio>
#include <cstring>

#include "mpeg/layer3_stages.h"
#include "mpeg/layer3_tables.h"


namespace {

// The butterflies across the boundary at line b, reading `in` and writing `out` (may be the same).
void AliasBoundary(const int32_t* in, int32_t* out, int32_t b) {
  for (int i = 0; i < 8; ++i) {
    int32_t u = in[b - 1 - i];
    int32_t d = in[b + i];
    out[b - 1 - i] = Wrap32(int64_t{MulQ24Sum(u, AliasCs[i])} - MulQ24Sum(d, AliasCa[i]));
    out[b + i] = Wrap32(int64_t{MulQ24Sum(d, AliasCs[i])} + MulQ24Sum(u, AliasCa[i]));
  }
}

// The 16 lines around boundary b are all zero, as in the silent top of most spectra: the
// butterflies would give zeros. Unrolled: asked at every boundary of every long-block granule.
bool SilentBoundary(const int32_t* in, int32_t b) {
  int32_t any = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) any |= in[b - 1 - i] | in[b + i];
  return any == 0;
}

// The 16 lines of a silent boundary, which are zeros: stored in place, with no call to copy
// them (a call for 64 bytes costs more than the stores).
void ZeroBoundary(int32_t* out, int32_t b) {
#pragma GCC unroll 16
  for (int i = -8; i < 8; ++i) out[b + i] = 0;
}

void Antialias(const int32_t* in, int32_t* out) {
  std::memcpy(out, in, 8 * sizeof(int32_t));
  for (int32_t b = 18; b < 576; b += 18) {
    if (SilentBoundary(in, b))
      ZeroBoundary(out, b);
    else
      AliasBoundary(in, out, b);
    out[b - 10] = in[b - 10];
    out[b - 9] = in[b - 9];
  }
  std::memcpy(out + 566, in + 566, 10 * sizeof(int32_t));
}

// Window order (per band: window 0, 1, 2) into frequency order (per line: window 0, 1, 2).
void ReorderShortBands(const SfBands& bands, int firstBand, const int32_t* in, int32_t* out) {
  for (int band = firstBand; band < 13; ++band) {
    int32_t width = bands.shortStart[band + 1] - bands.shortStart[band];
    int32_t first = 3 * bands.shortStart[band];
    for (int32_t j = 0; j < width; ++j)
      for (int w = 0; w < 3; ++w) out[first + 3 * j + w] = in[first + w * width + j];
  }
}

}  // namespace

void ReorderAntialiasLines(const GranuleInfo& gi, const SfBands& bands, const int32_t in[576], int32_t out[576]) {
  if (!gi.shortBlocks) {
    Antialias(in, out);
  } else if (!gi.mixedBlock) {
    ReorderShortBands(bands, 0, in, out);
  } else {
    std::fputs("Notchecked!", stderr);
    std::memcpy(out, in, 36 * sizeof(int32_t));
    ReorderShortBands(bands, 3, in, out);
    AliasBoundary(out, out, 18);
  }
}

void ReorderAntialias(MpegDecoder* dec, int ch, int gr, const Q24 in[576], Q24 out[576]) {
  ReorderAntialiasLines(dec->sideInfo.granule[ch][gr], StreamBands(dec), in, out);
}
