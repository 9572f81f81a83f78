// Linear interpolation, for builds without libsoxr: the image of a 5 kHz tone at 22050 Hz stays
// 17 dB down, enough to follow a run but not to judge a prompt by ear.
#include "platform/sim/rate_converter.h"

namespace sim {

struct RateConverter::Engine {
  double position = 0;  // of the next output frame, between previous and current input
  int previous[2] = {0, 0};
  bool primed = false;  // the first frame of a sound is the start of the first interval
};

RateConverter::RateConverter() : engine_(new Engine) {}
RateConverter::~RateConverter() {
  delete engine_;
}

bool RateConverter::BandLimited() {
  return false;
}

void RateConverter::Start(int rate) {
  rate_ = rate;
  haveHalfFrame_ = false;
  engine_->position = 0;
  engine_->primed = false;
}

void RateConverter::ConvertFrames(const int16_t* frames, size_t count, std::vector<int16_t>* out) {
  Engine& e = *engine_;
  double step = static_cast<double>(rate_) / kRate;  // input frames per output frame
  for (size_t i = 0; i < count; ++i) {
    int frame[2];
    frame[0] = frames[2 * i];
    frame[1] = frames[2 * i + 1];
    if (!e.primed) {  // so that output frame k is heard at k / kRate, as the device played it
      e.previous[0] = frame[0];
      e.previous[1] = frame[1];
      e.primed = true;
      continue;
    }
    for (; e.position < 1.0; e.position += step)
      for (int c = 0; c < 2; ++c)
        out->push_back(
            static_cast<int16_t>(e.previous[c] + (frame[c] - e.previous[c]) * e.position));
    e.position -= 1.0;
    e.previous[0] = frame[0];
    e.previous[1] = frame[1];
  }
}

void RateConverter::Flush(std::vector<int16_t>* out) {
  haveHalfFrame_ = false;
  Engine& e = *engine_;
  if (!e.primed) return;
  // The last frame's interval, towards the silence that follows.
  const int16_t silence[2] = {0, 0};
  ConvertFrames(silence, 1, out);
  e.primed = false;
  e.position = 0;
}

}  // namespace sim
