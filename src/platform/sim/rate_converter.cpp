// The part of the conversion every build shares: whole frames, and a fresh start at a change
// of format.
#include "platform/sim/rate_converter.h"

namespace sim {

void RateConverter::Convert(const int16_t* values, size_t count, int rate, int channels,
                            std::vector<int16_t>* out) {
  if (rate <= 0 || channels < 1 || channels > 2) return;
  if (rate != rate_ || channels != channels_) {
    Flush(out);
    Start(rate, channels);
  }
  if (channels == 1) {
    ConvertFrames(values, count, out);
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

}  // namespace sim
