// The Layer III bit reservoir: main data of successive frames in a 4096-byte ring whose mirror
// lets every read run straight on past the ring's end.
#include <algorithm>
#include <cstring>

#include "mpeg/layer3_stages.h"

MainBits ReservoirBits(MpegDecoder* dec) {
  return MainBits{dec->reservoir, 2 * kReservoirRing, dec->reservoirBitPos};
}

uint32_t GetMainBits(MpegDecoder* dec, int n) { return ReservoirBits(dec).Bits(n); }

namespace {

// The frame's main data as whole bytes (the side information ends on a byte): copied in runs
// that stop at the ring's end; bytes past the frame buffer read as 0, as GetBits reads them.
void CopyAlignedBytes(MpegDecoder* dec) {
  int from = dec->bitPos / 8;
  int left = dec->mainDataSize;
  dec->bitPos += 8 * left;
  while (left > 0) {
    const int at = dec->reservoirWrite % kReservoirRing;
    const int run = std::min(left, kReservoirRing - at);
    const int present = std::clamp(kFrameDataSize - from, 0, run);
    if (present > 0)
      std::memcpy(dec->reservoir + at, dec->frameData + from, static_cast<size_t>(present));
    std::memset(dec->reservoir + at + present, 0, static_cast<size_t>(run - present));
    dec->reservoirWrite += run;
    from += run;
    left -= run;
  }
}

}  // namespace

void AppendMainData(MpegDecoder* dec) {
  if (dec->bitPos >= 0 && dec->bitPos % 8 == 0) {
    CopyAlignedBytes(dec);
  } else {
    for (int i = 0; i < dec->mainDataSize; ++i) {
      dec->reservoir[dec->reservoirWrite % kReservoirRing] = static_cast<uint8_t>(GetBits(dec, 8));
      ++dec->reservoirWrite;
    }
  }
  dec->reservoirWrite %= kReservoirRing;
}

namespace {

void UpdateMirror(MpegDecoder* dec) {
  uint8_t* mirror = dec->reservoir + kReservoirRing;
  if (dec->reservoirWrite <= dec->reservoirBitPos / 8 && dec->reservoirWrite > 4)
    std::memcpy(mirror + 4, dec->reservoir + 4, static_cast<size_t>(dec->reservoirWrite - 4));
  std::memcpy(mirror, dec->reservoir, 4);
}

}  // namespace

int32_t AlignReservoir(MpegDecoder* dec) {
  // Ancillary bits at the end of the previous frame's main data are passed over.
  int32_t readBytes = (dec->reservoirBitPos + 7) / 8;
  dec->reservoirBitPos = 8 * readBytes;
  int32_t skip = dec->reservoirFill - readBytes - dec->sideInfo.mainDataBegin;
  if (readBytes > kReservoirRing) {  // back from the mirror into the ring
    dec->reservoirFill -= kReservoirRing;
    dec->reservoirBitPos -= 8 * kReservoirRing;
  }
  dec->reservoirFill += dec->mainDataSize;
  UpdateMirror(dec);
  return skip;
}
