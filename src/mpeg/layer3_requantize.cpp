#include "mpeg/layer3_requantize.h"

#include "mpeg/layer3_fixed.h"
#include "mpeg/layer3_stages.h"
#include "mpeg/layer3_tables.h"

using l3::MulShift;

namespace {

int32_t PowerTableData[2 * 8191 + 1];
bool powerTableBuilt = false;

int32_t LongScaleIndex(const GranuleInfo& gi, const ScaleFactors& sf, int band) {
  int32_t k = sf.longSf[band] + (gi.preflag ? Pretab[band] : 0);
  return k << gi.scalefacScale;
}

void ScaleLines(int32_t scale, const int32_t* quantized, int32_t* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = MulShift(scale, PowerTable[quantized[i]], 13);
}

void RequantizeLong(const GranuleInfo& gi, const ScaleFactors& sf, const SfBands& bands, int32_t gain,
                    const int32_t* quantized, int32_t* out) {
  for (int band = 0; band < 22; ++band) {
    int32_t scale = MulShift(gain, LongScaleTable[LongScaleIndex(gi, sf, band)], 19);
    int32_t first = bands.longStart[band];
    ScaleLines(scale, quantized + first, out + first, bands.longStart[band + 1] - first);
  }
}

void RequantizeShort(const GranuleInfo& gi, const ScaleFactors& sf, const SfBands& bands, int32_t gain,
                     const int32_t* quantized, int32_t* out) {
  int32_t line = 0;
  for (int band = 0; band < 13; ++band) {
    int32_t width = bands.shortStart[band + 1] - bands.shortStart[band];
    for (int w = 0; w < 3; ++w) {
      int32_t factor = ShortScale(gi.subblockGain[w], gi.scalefacScale, sf.shortSf[w][band]);
      ScaleLines(MulShift(gain, factor, 19), quantized + line, out + line, width);
      line += width;
    }
  }
}

// The long part (lines 0 to 35) and the short part from short band 3 are scaled per line.
void RequantizeMixed(const GranuleInfo& gi, const ScaleFactors& sf, const SfBands& bands, int32_t gain,
                     const int32_t* quantized, int32_t* out) {
  for (int i = 0; i < 576; ++i) out[i] = MulShift(gain, PowerTable[quantized[i]], 8);
  for (int band = 0; bands.longStart[band] < 36; ++band) {
    int32_t factor = LongScaleTable[LongScaleIndex(gi, sf, band)];
    for (int32_t i = bands.longStart[band]; i < bands.longStart[band + 1] && i < 36; ++i)
      out[i] = MulShift(out[i], factor, 24);
  }
  for (int band = 3; band < 13; ++band) {
    int32_t first = 3 * bands.shortStart[band];
    int32_t width = bands.shortStart[band + 1] - bands.shortStart[band];
    for (int32_t i = first; i < first + 3 * width; ++i) {
      int32_t w = (i - first) / width;
      out[i] = MulShift(out[i], ShortScale(gi.subblockGain[w], gi.scalefacScale, sf.shortSf[w][band]), 24);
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
  int32_t gain = GainTable[gi.globalGain & 255];
  if (!gi.shortBlocks)
    RequantizeLong(gi, sf, bands, gain, quantized, out);
  else if (!gi.mixedBlock)
    RequantizeShort(gi, sf, bands, gain, quantized, out);
  else
    RequantizeMixed(gi, sf, bands, gain, quantized, out);
}

const SfBands& StreamBands(const MpegDecoder* dec) { return SfBandTable[dec->lsf][dec->sampleRateIndex]; }

void Requantize(MpegDecoder* dec, int ch, int gr, const int32_t quantized[576], Q24 out[576]) {
  RequantizeLines(dec->sideInfo.granule[ch][gr], dec->scaleFactors[ch], StreamBands(dec), quantized, out);
}
