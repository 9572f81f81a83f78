/*
 * Reads one channel's scale factors from the main data into the per-channel ScaleFactors that
 * requantisation uses. The MPEG-1 path looks up two bit widths and may keep granule 0's values;
 * the half-rate path unpacks four widths from scalefacCompress, reads a flat list and deals it out
 * to bands. Side information must be read first, as block type and scalefacCompress choose the
 * layout.
 */
#include "mpeg/layer3_scalefactors.h"

#include "mpeg/layer3_stages.h"
#include "mpeg/layer3_tables.h"

namespace {

void ReadRun(MainBits& bits, int32_t width, int32_t* first, int32_t count) {
  for (int32_t i = 0; i < count; ++i) first[i] = static_cast<int32_t>(bits.Bits(width));
}

// Short bands [from, to) of all three windows, window varying fastest.
void ReadShortBands(MainBits& bits, int32_t width, int from, int to, ScaleFactors& sf) {
  for (int band = from; band < to; ++band)
    for (int w = 0; w < 3; ++w) sf.shortSf[w][band] = static_cast<int32_t>(bits.Bits(width));
}

void ClearShortBand12(ScaleFactors& sf) {
  for (auto& window : sf.shortSf) window[12] = 0;
}

constexpr int kGroupFirst[5] = {0, 6, 11, 16, 21};

// Bit widths of four consecutive runs of values; table selects the NrOfSfb entry holding the run
// lengths.
struct LsfLayout {
  int32_t slen[4];
  int table;
  int32_t preflag;
};

// x is 0..255, half of a 9-bit field, unpacked as mixed-radix digits: x = 100 gives 100 / 36 = 2,
// 28 / 6 = 4 and 100 % 6 = 4.
LsfLayout IntensityLayout(int32_t x) {
  if (x < 180) return {{x / 36, (x % 36) / 6, x % 6, 0}, 3, 0};
  if (x < 244) {
    int32_t y = x - 180;
    return {{(y % 64) / 16, (y % 16) / 4, y % 4, 0}, 4, 0};
  }
  int32_t y = x - 244;
  return {{y / 3, y % 3, 0, 0}, 5, 0};
}

// x = 399 gives widths 4, 4, 3, 3; from 500 up, preflag is switched on as well.
LsfLayout NormalLayout(int32_t x) {
  if (x < 400) return {{(x / 16) / 5, (x / 16) % 5, (x % 16) / 4, x % 4}, 0, 0};
  if (x < 500) {
    int32_t y = x - 400;
    return {{(y / 4) / 5, (y / 4) % 5, y % 4, 0}, 1, 0};
  }
  int32_t y = x - 500;
  return {{y / 3, y % 3, 0, 0}, 2, 1};
}

}  // namespace

void ReadScaleFactorBits(const GranuleInfo& gi, const int32_t scfsi[4], int gr, MainBits bits, ScaleFactors& sf) {
  int32_t slen1 = Slen1[gi.scalefacCompress & 15];
  int32_t slen2 = Slen2[gi.scalefacCompress & 15];
  if (gi.shortBlocks) {
    if (gi.mixedBlock) {
      ReadRun(bits, slen1, sf.longSf, 8);
      ReadShortBands(bits, slen1, 3, 6, sf);
    } else {
      ReadShortBands(bits, slen1, 0, 6, sf);
    }
    ReadShortBands(bits, slen2, 6, 12, sf);
    ClearShortBand12(sf);
    return;
  }
  for (int group = 0; group < 4; ++group) {
    // A kept group takes no bits, so granule 0 must already have been read into this same sf.
    if (gr == 1 && scfsi[group]) continue;
    int32_t first = kGroupFirst[group];
    ReadRun(bits, group < 2 ? slen1 : slen2, sf.longSf + first, kGroupFirst[group + 1] - first);
  }
  // Requantisation also reads band 21, which has no factor in the stream; a stale value would
  // change its gain.
  sf.longSf[21] = sf.longSf[22] = 0;
}

void ReadScaleFactorBitsLsf(GranuleInfo& gi, bool intensityChannel, MainBits bits, ScaleFactors& sf) {
  int kind = gi.blockType != 2 ? 0 : 1 + (gi.mixedBlock ? 1 : 0);
  LsfLayout layout = intensityChannel ? IntensityLayout(gi.scalefacCompress >> 1) : NormalLayout(gi.scalefacCompress);
  gi.preflag = layout.preflag;

  // Holds 21 long values, 12 x 3 = 36 short, or 6 + 9 x 3 = 33 mixed; entries no run fills stay 0.
  int32_t values[45] = {};
  int32_t count = 0;
  for (int part = 0; part < 4; ++part) {
    int32_t n = NrOfSfb[layout.table][kind][part];
    ReadRun(bits, layout.slen[part], values + count, n);
    count += n;
  }

  int32_t next = 0;
  if (!gi.shortBlocks) {
    for (int band = 0; band < 21; ++band) sf.longSf[band] = values[next++];
    sf.longSf[21] = sf.longSf[22] = 0;
    return;
  }
  int firstShort = 0;
  if (gi.mixedBlock) {
    for (int band = 0; band < 6; ++band) sf.longSf[band] = values[next++];
    firstShort = 3;
  }
  for (int band = firstShort; band < 12; ++band)
    for (int w = 0; w < 3; ++w) sf.shortSf[w][band] = values[next++];
  ClearShortBand12(sf);
}

void ReadScaleFactors(MpegDecoder* dec, int ch, int gr) {
  ReadScaleFactorBits(dec->sideInfo.granule[ch][gr], dec->sideInfo.scfsi[ch], gr, ReservoirBits(dec),
                      dec->scaleFactors[ch]);
}

void ReadScaleFactorsLsf(MpegDecoder* dec, int ch) {
  bool intensityChannel = ch == 1 && (dec->modeExtension & 1) != 0;
  ReadScaleFactorBitsLsf(dec->sideInfo.granule[ch][0], intensityChannel, ReservoirBits(dec), dec->scaleFactors[ch]);
}
