// Layer III side information of a frame, read from frameData with GetBits.
#include "mpeg/layer3_stages.h"

namespace {

// The points where the two syntaxes differ; the field order is otherwise shared.
struct SideInfoSyntax {
  int mainDataBeginBits;
  int granules;
  int compressBits;
  bool preflagInStream;
};

constexpr SideInfoSyntax kMpeg1{9, 2, 4, true};
constexpr SideInfoSyntax kHalfRate{8, 1, 9, false};

// One channel's record of one granule; false for window switching with block type 0.
bool ReadGranule(MpegDecoder* d, const SideInfoSyntax& syntax, GranuleInfo& gi) {
  gi.part23Length = static_cast<int32_t>(GetBits(d, 12));
  gi.bigValues = static_cast<int32_t>(GetBits(d, 9));
  gi.globalGain = static_cast<int32_t>(GetBits(d, 8));
  gi.scalefacCompress = static_cast<int32_t>(GetBits(d, syntax.compressBits));
  gi.windowSwitching = static_cast<int32_t>(GetBits(d, 1));
  if (!gi.windowSwitching) {
    for (int& table : gi.tableSelect) table = static_cast<int32_t>(GetBits(d, 5));
    gi.region0Count = static_cast<int32_t>(GetBits(d, 4));
    gi.region1Count = static_cast<int32_t>(GetBits(d, 3));
    // mixedBlock and subblockGain keep their earlier values on this path, so code using them must
    // test windowSwitching or shortBlocks first, as HybridFilterbankLines does.
    gi.blockType = 0;
  } else {
    gi.blockType = static_cast<int32_t>(GetBits(d, 2));
    gi.mixedBlock = static_cast<int32_t>(GetBits(d, 1));
    gi.tableSelect[0] = static_cast<int32_t>(GetBits(d, 5));
    gi.tableSelect[1] = static_cast<int32_t>(GetBits(d, 5));
    for (int& gain : gi.subblockGain) gain = static_cast<int32_t>(GetBits(d, 3));
    if (gi.blockType == 0) return false;
    // Window switching sends two table numbers and no region counts, so the counts are implied: 8
    // and 12 for pure short blocks, 7 and 13 otherwise.
    gi.region0Count = gi.blockType == 2 && !gi.mixedBlock ? 8 : 7;
    gi.region1Count = 20 - gi.region0Count;
  }
  // At half rates ReadScaleFactorBitsLsf sets preflag later, from scalefacCompress.
  if (syntax.preflagInStream) gi.preflag = static_cast<int32_t>(GetBits(d, 1));
  gi.scalefacScale = static_cast<int32_t>(GetBits(d, 1));
  gi.count1TableSelect = static_cast<int32_t>(GetBits(d, 1));
  gi.shortBlocks = gi.windowSwitching == 1 && gi.blockType == 2;
  return true;
}

int Read(MpegDecoder* d, const SideInfoSyntax& syntax) {
  SideInfo& si = d->sideInfo;
  int channels = d->stereo ? 2 : 1;
  si.mainDataBegin = static_cast<int32_t>(GetBits(d, syntax.mainDataBeginBits));
  if (syntax.granules == 2)
    si.privateBits = static_cast<int32_t>(GetBits(d, d->stereo ? 3 : 5));
  else
    si.privateBits = static_cast<int32_t>(GetBits(d, d->stereo ? 2 : 1));
  if (syntax.granules == 2)
    for (int ch = 0; ch < channels; ++ch)
      for (int& flag : si.scfsi[ch]) flag = static_cast<int32_t>(GetBits(d, 1));
  // The stream interleaves channels within each granule, although the records are indexed channel
  // first.
  for (int gr = 0; gr < syntax.granules; ++gr)
    for (int ch = 0; ch < channels; ++ch)
      if (!ReadGranule(d, syntax, si.granule[ch][gr])) return 0;
  return 1;
}

}  // namespace

int ReadSideInfo(MpegDecoder* dec) { return Read(dec, kMpeg1); }

int ReadSideInfoLsf(MpegDecoder* dec) { return Read(dec, kHalfRate); }

// These sizes must match the bits Read consumes. An MPEG-1 granule record takes 59 bits with or
// without window switching, so stereo is 9 + 3 + 8 + 4 x 59 = 256 bits, or 32 bytes; half-rate
// mono is 8 + 1 + 63 = 72 bits, or 9 bytes.
int SideInfoBytes(const MpegDecoder* dec) {
  if (dec->lsf) return dec->stereo ? 17 : 9;
  return dec->stereo ? 32 : 17;
}
