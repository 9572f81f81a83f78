// The part of the conversion every build shares: whole stereo pairs, silence, and a fresh
// start at a change of rate.
#include "platform/sim/rate_converter.h"

#include <algorithm>

namespace sim {
namespace {
constexpr int64_t kLongestGapMicros = 60 * 1000000LL;
}  // namespace

void RateConverter::Convert(const int16_t* values, size_t count, int rate, int channels,
                            std::vector<int16_t>* out) {
  if (rate <= 0 || channels < 1 || channels > 2) return;
  if (rate != rate_) {
    Flush(out);
    Start(rate);
  }
  if (channels != channels_) haveHalfFrame_ = false;
  channels_ = channels;
  if (channels == 1) {
    stereo_.resize(2 * count);
    for (size_t i = 0; i < count; ++i) stereo_[2 * i] = stereo_[2 * i + 1] = values[i];
    ConvertFrames(stereo_.data(), count, out);
    return;
  }
  if (haveHalfFrame_ && count > 0) {
    int16_t pair[2] = {halfFrame_, values[0]};
    haveHalfFrame_ = false;
    ConvertFrames(pair, 1, out);
    ++values;
    --count;
  }
  ConvertFrames(values, count / 2, out);
  if (count % 2 != 0) {
    halfFrame_ = values[count - 1];
    haveHalfFrame_ = true;
  }
}

void RateConverter::Silence(int64_t micros, std::vector<int16_t>* out) {
  micros = std::clamp<int64_t>(micros, 0, kLongestGapMicros);
  if (rate_ <= 0) {  // nothing played yet: no filter to go through
    out->insert(out->end(), static_cast<size_t>(micros * kRate / 1000000) * 2, 0);
    return;
  }
  haveHalfFrame_ = false;
  constexpr int64_t kPiece = 4096;
  stereo_.assign(2 * kPiece, 0);
  for (int64_t left = micros * rate_ / 1000000; left > 0; left -= kPiece)
    ConvertFrames(stereo_.data(), static_cast<size_t>(std::min(left, kPiece)), out);
}

}  // namespace sim
