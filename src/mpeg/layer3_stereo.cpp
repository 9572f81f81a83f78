/*
 * Rebuilds the left and right lines of a joint-stereo granule in place, in two passes. The first
 * reads channel 1 before any line changes, finds where its content ends and records a position and
 * a factor pair in StereoWork for bands above it. The second splits each line with a position from
 * channel 0 by its factors; the others get mid/side or stay as they are. Without the intensity
 * bit, StereoWork is not touched.
 */
#include "mpeg/layer3_stereo.h"

#include "mpeg/layer3_stages.h"
#include "mpeg/layer3_tables.h"


namespace {

constexpr int32_t kNoIntensity = 7;

struct Intensity {
  const StereoParams& params;
  const int32_t* side;  // channel 1
  StereoWork& work;

  const int32_t* Ratio(int32_t p) const {
    if (params.lsf) return IntensityTableLsf[params.block->scalefacCompress & 1][p & 63];
    return IntensityTable[p & 15];
  }

  void Mark(int32_t first, int32_t count, int32_t p) {
    for (int32_t i = first; i < first + count; ++i) {
      work.isPos[i] = p;
      // For 7 the factors keep their old contents, so isRatio means something only where isPos is
      // not 7.
      if (p != kNoIntensity) {
        work.isRatio[i][0] = Ratio(p)[0];
        work.isRatio[i][1] = Ratio(p)[1];
      }
    }
  }

  void Copy(int32_t from, int32_t first, int32_t count) {
    for (int32_t i = first; i < first + count; ++i) {
      work.isPos[i] = work.isPos[from];
      work.isRatio[i][0] = work.isRatio[from][0];
      work.isRatio[i][1] = work.isRatio[from][1];
    }
  }

  // Last non-zero line of channel 1 at or below `top`; line 0 counts as non-zero.
  int32_t LastNonZero(int32_t top) const {
    int32_t i = top;
    while (i > 0 && side[i] == 0) --i;
    return i;
  }

  // Long bands from the first one above channel 1's content up to band `lastBand`.
  void LongBands(int32_t top, int lastBand) {
    const int32_t* start = params.bands->longStart;
    int32_t last = LastNonZero(top);
    // The band holding the last non-zero line is skipped whole: with starts 0, 4, 8, 12 and last =
    // 10, marking begins at band 3.
    int band = 0;
    while (band < 22 && start[band] <= last) ++band;
    for (; band <= lastBand; ++band) Mark(start[band], start[band + 1] - start[band], params.positions->longSf[band]);
  }

  // Highest short band from `top` down to `bottom` with content in window w; bottom - 1 if none.
  int HighestShortBand(int w, int top, int bottom) const {
    const int32_t* s = params.bands->shortStart;
    for (int band = top; band >= bottom; --band) {
      int32_t width = s[band + 1] - s[band];
      int32_t first = 3 * s[band] + w * width;
      for (int32_t i = first; i < first + width; ++i)
        if (side[i] != 0) return band;
    }
    return bottom - 1;
  }

  // Bands above `highest` up to 11 of window w, and band 12 after band 11.
  void ShortWindow(int w, int highest) {
    const int32_t* s = params.bands->shortStart;
    for (int band = highest + 1; band <= 11; ++band) {
      int32_t width = s[band + 1] - s[band];
      Mark(3 * s[band] + w * width, width, params.positions->shortSf[w][band]);
    }
    int32_t width12 = s[13] - s[12];
    // Band 12 takes the entry of band 11's first line, so it stays at 7 when band 11 was not
    // marked.
    Copy(3 * s[11] + w * (s[12] - s[11]), 3 * s[12] + w * width12, width12);
  }

  void Long() {
    const int32_t* start = params.bands->longStart;
    LongBands(575, 20);
    Copy(start[20], start[21], 576 - start[21]);
  }

  void Short() {
    for (int w = 0; w < 3; ++w) ShortWindow(w, HighestShortBand(w, 12, 0));
  }

  void Mixed() {
    int largest = 0;
    for (int w = 0; w < 3; ++w) {
      int highest = HighestShortBand(w, 12, 3);
      ShortWindow(w, highest);
      if (highest + 1 > largest) largest = highest + 1;
    }
    // A window with nothing in bands 3 to 12 gives highest = 2, so largest is 3 only when all
    // three are empty there; otherwise the long bands keep 7.
    if (largest <= 3) LongBands(53, params.lsf ? 5 : 7);
  }
};

void MidSide(int32_t* mid, int32_t* side, int32_t i) {
  // Both values are read before mid[i] is overwritten, and 64 bits hold their sum until Wrap32.
  int64_t m = mid[i], s = side[i];
  mid[i] = MulQ24Sum(Wrap32(m + s), kMidSideFactor);
  side[i] = MulQ24Sum(Wrap32(m - s), kMidSideFactor);
}

}  // namespace

void StereoProcessLines(const StereoParams& params, int32_t spectrum[2][576], StereoWork& work) {
  if (params.mode != 1) return;
  bool midSide = (params.modeExtension & 2) != 0;
  bool intensity = (params.modeExtension & 1) != 0;
  int32_t* left = spectrum[0];
  int32_t* right = spectrum[1];
  if (!intensity) {
    if (midSide)
      for (int32_t i = 575; i >= 0; --i) MidSide(left, right, i);
    return;
  }
  // The pass skips bands with content, which would otherwise keep positions from an earlier call.
  for (int32_t& p : work.isPos) p = kNoIntensity;
  Intensity pass{params, right, work};
  if (!params.block->shortBlocks)
    pass.Long();
  else if (!params.block->mixedBlock)
    pass.Short();
  else
    pass.Mixed();
  for (int32_t i = 575; i >= 0; --i) {
    if (work.isPos[i] == kNoIntensity) {
      if (midSide) MidSide(left, right, i);
      continue;
    }
    int32_t v = left[i];
    right[i] = MulQ24Sum(v, work.isRatio[i][1]);
    left[i] = MulQ24Sum(v, work.isRatio[i][0]);
  }
}

void StereoProcess(MpegDecoder* dec, int gr, Q24 spectrum[2][576], StereoWork& work) {
  StereoParams params{dec->mode,           dec->modeExtension,      dec->lsf, &dec->sideInfo.granule[0][gr],
                      &dec->scaleFactors[1], &StreamBands(dec)};
  StereoProcessLines(params, spectrum, work);
}
