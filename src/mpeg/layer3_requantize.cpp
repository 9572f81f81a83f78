#include "mpeg/layer3_requantize.h"

#include <algorithm>

#include "mpeg/layer3_stages.h"
#include "mpeg/layer3_tables.h"

namespace {

int32_t PowerTableData[2 * 8191 + 1];
bool powerTableBuilt = false;

int32_t LongScaleIndex(const GranuleInfo& gi, const ScaleFactors& sf, int band) {
  int32_t k = sf.longSf[band] + (gi.preflag ? Pretab[band] : 0);
  return k << gi.scalefacScale;
}

// The factor 2^(e/4) (e in quarter steps, gain and scale factors together) as a Q30 mantissa
// and a right shift that brings mantissa x Q13 power to Q24. Kept apart so that a small factor
// loses no precision before it meets the power.
struct Scale {
  int32_t mantissa;
  int shift;
};

Scale ScaleOf(int32_t quarters) {
  int shift = 30 + 13 - 24 - (quarters >> 2);
  return {QuarterPowerTable[quarters & 3], shift < 63 ? shift : 63};
}

int32_t Apply(Scale scale, int32_t q) {
  return static_cast<int32_t>((static_cast<int64_t>(scale.mantissa) * PowerTable[q]) >> scale.shift);
}

int32_t LongQuarters(const GranuleInfo& gi, const ScaleFactors& sf, int band) {
  return gi.globalGain - 210 - 2 * LongScaleIndex(gi, sf, band);
}

int32_t ShortQuarters(const GranuleInfo& gi, const ScaleFactors& sf, int band, int w) {
  return gi.globalGain - 210 - 8 * gi.subblockGain[w] - 2 * (1 + gi.scalefacScale) * sf.shortSf[w][band];
}

// Apply for each line of a band, which shares one shift: the shift's case is chosen once per
// band, so that a 32-bit core shifts each product with one or two word shifts instead of the
// general 64-bit shift by a variable amount (a test and three shifts per line). The result is
// Apply's: bits shift..shift+31 of the product.
void ScaleLines(Scale scale, const int32_t* quantized, int32_t* out, int32_t count) {
  constexpr int kWordBits = 32;
  if (scale.shift >= kWordBits) {
    const int highShift = scale.shift - kWordBits;
    for (int32_t i = 0; i < count; ++i) {
      const int64_t product = static_cast<int64_t>(scale.mantissa) * PowerTable[quantized[i]];
      out[i] = static_cast<int32_t>(product >> kWordBits) >> highShift;
    }
    return;
  }
  if (scale.shift > 0) {
    const int lowShift = scale.shift;
    for (int32_t i = 0; i < count; ++i) {
      const auto product =
          static_cast<uint64_t>(static_cast<int64_t>(scale.mantissa) * PowerTable[quantized[i]]);
      out[i] = static_cast<int32_t>(
          (static_cast<uint32_t>(product) >> lowShift) |
          (static_cast<uint32_t>(product >> kWordBits) << (kWordBits - lowShift)));
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) out[i] = Apply(scale, quantized[i]);
}

void RequantizeLong(const GranuleInfo& gi, const ScaleFactors& sf, const SfBands& bands, const int32_t* quantized,
                    int32_t* out, int lastBand) {
  for (int band = 0; band <= lastBand; ++band) {
    int32_t first = bands.longStart[band];
    int32_t count = std::min(bands.longStart[band + 1], lastBand == 21 ? 576 : 36) - first;
    ScaleLines(ScaleOf(LongQuarters(gi, sf, band)), quantized + first, out + first, count);
  }
}

void RequantizeShort(const GranuleInfo& gi, const ScaleFactors& sf, const SfBands& bands, int firstBand,
                     const int32_t* quantized, int32_t* out) {
  int32_t line = 3 * bands.shortStart[firstBand];
  for (int band = firstBand; band < 13; ++band) {
    int32_t width = bands.shortStart[band + 1] - bands.shortStart[band];
    for (int w = 0; w < 3; ++w) {
      ScaleLines(ScaleOf(ShortQuarters(gi, sf, band, w)), quantized + line, out + line, width);
      line += width;
    }
  }
}

}  // namespace

int32_t* const PowerTable = PowerTableData + 8191;

void BuildPowerTable() {
  if (powerTableBuilt) return;
  for (int32_t i = 0; i < 8192; ++i) {
    PowerTable[i] = PowerTableBase[i];
    PowerTable[-i] = -PowerTableBase[i];
  }
  powerTableBuilt = true;
}

void RequantizeLines(const GranuleInfo& gi, const ScaleFactors& sf, const SfBands& bands,
                     const int32_t quantized[576], int32_t out[576]) {
  if (!gi.shortBlocks) {
    RequantizeLong(gi, sf, bands, quantized, out, 21);
  } else if (!gi.mixedBlock) {
    RequantizeShort(gi, sf, bands, 0, quantized, out);
  } else {
    // Long bands up to line 36, then short bands from short band 3 (line 36 at every rate).
    int lastLong = 0;
    while (bands.longStart[lastLong + 1] < 36) ++lastLong;
    RequantizeLong(gi, sf, bands, quantized, out, lastLong);
    RequantizeShort(gi, sf, bands, 3, quantized, out);
  }
}

const SfBands& StreamBands(const MpegDecoder* dec) { return SfBandTable[dec->lsf][dec->sampleRateIndex]; }

void Requantize(MpegDecoder* dec, int ch, int gr, const int32_t quantized[576], Q24 out[576]) {
  RequantizeLines(dec->sideInfo.granule[ch][gr], dec->scaleFactors[ch], StreamBands(dec), quantized, out);
}
