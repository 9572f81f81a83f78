// Layer III frame decoding: side information, the bit reservoir, and per granule the pipeline
// from scale factors to the polyphase synthesis.
#include "mpeg/layer3.h"

#include "mpeg/layer3_stages.h"

namespace {

// Work arrays of one frame; on the stack, so decoding allocates nothing.
struct GranuleWork {
  int32_t quantized[576];  // Huffman output, then channel 0's filterbank input
  Q24 second[576];         // channel 1's filterbank input
  Q24 spectrum[2][576];    // requantised lines, then 18 slots of 32 subbands
  StereoWork stereo;
};

// Odd time slots of odd subbands are negated: the synthesis expects the standard's
// alternating subband sign.
void InvertFrequencies(Q24* channel) {
  for (int slot = 1; slot < 18; slot += 2)
    for (int sb = 1; sb < 32; sb += 2) channel[32 * slot + sb] = Wrap32(-int64_t{channel[32 * slot + sb]});
}

void DecodeGranule(MpegDecoder* dec, int gr, GranuleWork& w) {
  int channels = dec->stereo ? 2 : 1;
  for (int ch = 0; ch < channels; ++ch) {
    dec->part2Start = dec->reservoirBitPos;
    if (dec->lsf)
      ReadScaleFactorsLsf(dec, ch);
    else
      ReadScaleFactors(dec, ch, gr);
    HuffmanDecode(dec, ch, gr, w.quantized);
    Requantize(dec, ch, gr, w.quantized, w.spectrum[ch]);
  }
  if (dec->stereo) StereoProcess(dec, gr, w.spectrum, w.stereo);

  dec->overlapToggle ^= 1;
  ReorderAntialias(dec, 0, gr, w.spectrum[0], w.quantized);
  HybridFilterbank(dec, 0, gr, w.quantized, w.spectrum[0]);
  if (dec->stereo) {
    ReorderAntialias(dec, 1, gr, w.spectrum[1], w.second);
    HybridFilterbank(dec, 1, gr, w.second, w.spectrum[1]);
  }
  for (int ch = 0; ch < channels; ++ch) InvertFrequencies(w.spectrum[ch]);

  for (int slot = 0; slot < 18; ++slot) SynthesizeSlot(dec, w.spectrum[0] + 32 * slot, w.spectrum[1] + 32 * slot);
}

// Both versions: the frame's main data always joins the reservoir, since later frames may
// reach back into it; the granules decode only when this frame's own main data is there and
// its side information is valid.
void DecodeFrame(MpegDecoder* dec, int granules) {
  int sideInfoStart = dec->bitPos;
  int valid = dec->lsf ? ReadSideInfoLsf(dec) : ReadSideInfo(dec);
  dec->bitPos = sideInfoStart + 8 * SideInfoBytes(dec);
  AppendMainData(dec);
  int32_t skip = AlignReservoir(dec);
  if (!valid || skip < 0) return;
  dec->reservoirBitPos += 8 * skip;
  GranuleWork work;
  for (int gr = 0; gr < granules; ++gr) DecodeGranule(dec, gr, work);
}

}  // namespace

void DecodeLayer3(MpegDecoder* decoder) {
  if (decoder->lsf) {
    DecodeLayer3Lsf(decoder);
    return;
  }
  DecodeFrame(decoder, 2);
}

void DecodeLayer3Lsf(MpegDecoder* decoder) { DecodeFrame(decoder, 1); }
