// Polyphase synthesis filterbank: one time slot of 32 subband values per channel becomes 32 PCM
// samples per channel. The matrixing is a fast 32-point cosine transform; the history is kept as
// two halves of 16 columns, one column written per slot, so nothing is ever shifted; the window
// is stored in the order it is read.
#include <algorithm>

#include "mpeg/decoder.h"
#include "mpeg/tables.h"

namespace {

// X[m] = sum over k of cos((2k + 1) m pi / 2N) x[k], by Lee's recursion: the sums and the
// scaled differences of mirrored inputs are transformed at half length. `k` holds this
// length's constants, followed by those of the shorter lengths.
template <int N>
void CosineTransform(const Q24* x, Q24* out, const Q24* k) {
  constexpr int kHalf = N / 2;
  Q24 sums[kHalf];
  Q24 diffs[kHalf];
  for (int i = 0; i < kHalf; ++i) {
    sums[i] = Wrap32(int64_t{x[i]} + x[N - 1 - i]);
    diffs[i] = MulQ24(Wrap32(int64_t{x[i]} - x[N - 1 - i]), k[i]);
  }
  Q24 even[kHalf];
  Q24 odd[kHalf + 1];
  CosineTransform<kHalf>(sums, even, k + kHalf);
  CosineTransform<kHalf>(diffs, odd, k + kHalf);
  odd[kHalf] = 0;
  for (int m = 0; m < kHalf; ++m) {
    out[2 * m] = even[m];
    out[2 * m + 1] = Wrap32(int64_t{odd[m]} + odd[m + 1]);
  }
}

template <>
void CosineTransform<1>(const Q24* x, Q24* out, const Q24*) {
  out[0] = x[0];
}

Q24 Negate(Q24 value) { return Wrap32(-int64_t{value}); }

// Room for one more slot in the block: 32 samples per channel after outIndex.
bool SlotFits(const MpegDecoder* decoder) {
  const int64_t need = decoder->stereo ? 128 : 64;
  return int64_t{decoder->outBlock->length} + 4 >= 2 * int64_t{decoder->outIndex} + need;
}

int16_t ToPcm(int32_t sum) {
  return static_cast<int16_t>(std::clamp(sum >> 9, -32768, 32767));
}

// Output sample j of one channel: 16 window taps over the columns written 0..15 slots ago.
int32_t WindowSum(const Q24 (&row)[16], const Q24 (&window)[16], int column) {
  int64_t sum = 0;
  for (int age = 0; age < 16; ++age) sum += MulQ24(window[age], row[(column - age) & 15]);
  return Wrap32(sum);
}

}  // namespace

// V[i] = sum over k of cos((16 + i)(2k + 1) pi / 64) S[k], i = 0..63, from the transform X:
// V[0..15] = X[16..31], V[16] = 0, V[17..47] = -X[31..1], V[48..63] = -X[0..15].
// V[0..31] go into the current half, V[32..63] into the other; row 16 of the current half is
// never written and stays 0.
void Dct32(MpegDecoder* decoder, const Q24* values, Q24 (*channelHistory)[32][16]) {
  Q24 x[32];
  CosineTransform<32>(values, x, kDctCos);
  const int c = decoder->synthColumn;
  Q24(*current)[16] = channelHistory[decoder->synthHalf];
  Q24(*other)[16] = channelHistory[1 - decoder->synthHalf];
  for (int j = 0; j < 16; ++j) current[j][c] = x[16 + j];
  for (int j = 17; j < 32; ++j) current[j][c] = Negate(x[48 - j]);
  for (int j = 0; j < 16; ++j) other[j][c] = Negate(x[16 - j]);
  for (int j = 16; j < 32; ++j) other[j][c] = Negate(x[j - 16]);
}

void SynthesizeSlot(MpegDecoder* decoder, const Q24* left, const Q24* right) {
  if (!SlotFits(decoder)) {
    decoder->outBlock->length = 0;
    return;
  }
  const int channels = decoder->stereo ? 2 : 1;
  Dct32(decoder, left, decoder->synthV[0]);
  if (channels == 2) Dct32(decoder, right, decoder->synthV[1]);

  const int c = decoder->synthColumn;
  const int h = decoder->synthHalf;
  int16_t* out = reinterpret_cast<int16_t*>(decoder->outBlock) + decoder->outIndex;
  for (int j = 0; j < 32; ++j) {
    for (int ch = 0; ch < channels; ++ch) {
      *out++ = ToPcm(WindowSum(decoder->synthV[ch][h][j], SynthesisWindow[j], c));
    }
  }
  decoder->outIndex += 32 * channels;
  decoder->synthColumn = (c + 1) & 15;
  decoder->synthHalf = 1 - h;
}
