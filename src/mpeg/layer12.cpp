// Layer I and Layer II frame decoding: bit allocations, scale factors and samples are read in
// the order of the bitstream syntax, requantised into Q24 subband values and handed to the
// synthesis one time slot at a time. Nothing read is checked: a damaged frame gives wrong
// samples for that frame only.
#include <cstring>

#include "mpeg/decoder.h"
#include "mpeg/tables.h"

namespace {

int Channels(const MpegDecoder* d) { return d->stereo ? 2 : 1; }

// Allocations of subbands 0 .. limit - 1: one per channel below jsBound, one shared above.
// `bitsOf(sb)` gives the width of the subband's allocation field.
template <typename BitsOf>
void ReadAllocations(MpegDecoder* d, int limit, BitsOf bitsOf, int (&allocation)[2][32]) {
  for (int sb = 0; sb < d->jsBound; ++sb) {
    allocation[0][sb] = static_cast<int>(GetBits(d, bitsOf(sb)));
    allocation[1][sb] = static_cast<int>(GetBits(d, bitsOf(sb)));
  }
  for (int sb = d->jsBound; sb < limit; ++sb) {
    allocation[0][sb] = allocation[1][sb] = static_cast<int>(GetBits(d, bitsOf(sb)));
  }
}

// ---- Layer I ----

struct Layer1Frame {
  int allocation[2][32];
  Q24 scale[2][32];
};

void ReadLayer1Scales(MpegDecoder* d, Layer1Frame& f) {
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < Channels(d); ++ch) {
      f.scale[ch][sb] = f.allocation[ch][sb] ? ScaleFactorTable[GetBits(d, 6)] : 0;
    }
  }
}

// Raw codes of one slot; a joint subband's code is read once and serves both channels.
void ReadLayer1Codes(MpegDecoder* d, const Layer1Frame& f, int32_t (&code)[2][32]) {
  for (int sb = 0; sb < d->jsBound; ++sb) {
    for (int ch = 0; ch < 2; ++ch) {
      const int a = f.allocation[ch][sb];
      code[ch][sb] = a ? static_cast<int32_t>(GetBits(d, a + 1)) : 0;
    }
  }
  for (int sb = d->jsBound; sb < 32; ++sb) {
    const int a = f.allocation[0][sb];
    code[0][sb] = code[1][sb] = a ? static_cast<int32_t>(GetBits(d, a + 1)) : 0;
  }
}

// (A * code + B) * scale factor; allocation 15 (forbidden) has A = B = 0 and gives 0.
Q24 RequantizeLayer1(int allocation, int32_t code, Q24 scale) {
  if (allocation == 0) return 0;
  return MulQ24(kLayer1Factor[allocation] * code + kLayer1Offset[allocation], scale);
}

// ---- Layer II ----

struct Layer2Frame {
  int allocation[2][32];
  const QuantClass* quant[2][32];  // class of each allocated subband
  Q24 scale[2][3][32];             // [channel][part][subband]
};

void ReadLayer2Scales(MpegDecoder* d, Layer2Frame& f) {
  int selection[2][32] = {};
  for (int sb = 0; sb < d->sbLimit; ++sb) {
    for (int ch = 0; ch < Channels(d); ++ch) {
      if (f.allocation[ch][sb]) selection[ch][sb] = static_cast<int>(GetBits(d, 2));
    }
  }
  for (int sb = 0; sb < d->sbLimit; ++sb) {
    for (int ch = 0; ch < Channels(d); ++ch) {
      if (!f.allocation[ch][sb]) continue;
      f.quant[ch][sb] = Layer2Class(d->allocTable, sb, f.allocation[ch][sb]);
      Q24* part = &f.scale[ch][0][sb];  // parts are 32 entries apart
      auto next = [d] { return ScaleFactorTable[GetBits(d, 6)]; };
      switch (selection[ch][sb]) {
        case 0: part[0] = next(); part[32] = next(); part[64] = next(); break;
        case 1: part[0] = part[32] = next(); part[64] = next(); break;
        case 2: part[0] = part[32] = part[64] = next(); break;
        default: part[0] = next(); part[32] = part[64] = next(); break;
      }
    }
  }
}

// Three consecutive samples of one subband: a code word split by table, or three codes, each
// turned into the fraction factor * code - 1.
void ReadTriple(MpegDecoder* d, const QuantClass& q, Q24 out[3]) {
  if (q.grouped) {
    const auto& values = q.ungroup[GetBits(d, q.bits)];
    out[0] = values[0];
    out[1] = values[1];
    out[2] = values[2];
    return;
  }
  for (int k = 0; k < 3; ++k) out[k] = q.factor * static_cast<int32_t>(GetBits(d, q.bits)) - kQ24One;
}

// The samples of one granule, [channel][k][subband]; unallocated subbands stay 0.
void ReadLayer2Granule(MpegDecoder* d, const Layer2Frame& f, Q24 (&value)[2][3][32]) {
  std::memset(value, 0, sizeof value);
  Q24 triple[3];
  for (int sb = 0; sb < d->jsBound; ++sb) {
    for (int ch = 0; ch < Channels(d); ++ch) {
      if (!f.allocation[ch][sb]) continue;
      ReadTriple(d, *f.quant[ch][sb], triple);
      for (int k = 0; k < 3; ++k) value[ch][k][sb] = triple[k];
    }
  }
  for (int sb = d->jsBound; sb < d->sbLimit; ++sb) {
    if (!f.allocation[0][sb]) continue;
    ReadTriple(d, *f.quant[0][sb], triple);
    for (int k = 0; k < 3; ++k) value[0][k][sb] = value[1][k][sb] = triple[k];
  }
}

void RequantizeLayer2Granule(const MpegDecoder* d, const Layer2Frame& f, int part,
                             Q24 (&value)[2][3][32]) {
  for (int ch = 0; ch < Channels(d); ++ch) {
    for (int sb = 0; sb < d->sbLimit; ++sb) {
      if (!f.allocation[ch][sb]) continue;
      const QuantClass& q = *f.quant[ch][sb];
      const Q24 scale = f.scale[ch][part][sb];
      for (int k = 0; k < 3; ++k) {
        Q24 x = value[ch][k][sb];
        if (!q.grouped) x = MulQ24(x + q.d, q.c);
        value[ch][k][sb] = MulQ24(x, scale);
      }
    }
  }
}

}  // namespace

void DecodeLayer1(MpegDecoder* d) {
  Layer1Frame f;
  ReadAllocations(d, 32, [](int) { return 4; }, f.allocation);
  ReadLayer1Scales(d, f);
  for (int slot = 0; slot < 12; ++slot) {
    int32_t code[2][32];
    ReadLayer1Codes(d, f, code);
    Q24 out[2][32] = {};
    for (int ch = 0; ch < Channels(d); ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        out[ch][sb] = RequantizeLayer1(f.allocation[ch][sb], code[ch][sb], f.scale[ch][sb]);
      }
    }
    SynthesizeSlot(d, out[0], out[1]);
  }
}

void DecodeLayer2(MpegDecoder* d) {
  Layer2Frame f;
  const int8_t* nbal = kAllocBits[d->allocTable];
  ReadAllocations(d, d->sbLimit, [nbal](int sb) { return nbal[sb]; }, f.allocation);
  ReadLayer2Scales(d, f);
  for (int granule = 0; granule < 12; ++granule) {
    Q24 value[2][3][32];
    ReadLayer2Granule(d, f, value);
    RequantizeLayer2Granule(d, f, granule / 4, value);
    for (int k = 0; k < 3; ++k) SynthesizeSlot(d, value[0][k], value[1][k]);
  }
}
