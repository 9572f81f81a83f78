// Linear interpolation, for builds without libsoxr: the image of a 5 kHz tone at 22050 Hz stays
// 17 dB down, enough to follow a run but not to judge a prompt by ear.
#include "platform/sim/rate_converter.h"

namespace sim {

struct RateConverter::Engine {
  double position = 0;  // of the next output frame, between previous and current input
  int previous[2] = {0, 0};
};

RateConverter::RateConverter() : engine_(new Engine) {}
RateConverter::~RateConverter() {
  delete engine_;
}

bool RateConverter::BandLimited() {
  return false;
}

void RateConverter::Start(int rate, int channels) {
  rate_ = rate;
  channels_ = channels;
  haveHalfFrame_ = false;
  engine_->position = 0;
}

void RateConverter::ConvertFrames(const int16_t* frames, size_t count, std::vector<int16_t>* out) {
  Engine& e = *engine_;
  double step = static_cast<double>(rate_) / kRate;  // input frames per output frame
  for (size_t i = 0; i < count; ++i) {
    int frame[2];
    frame[0] = frames[i * static_cast<size_t>(channels_)];
    frame[1] = frames[i * static_cast<size_t>(channels_) + static_cast<size_t>(channels_ - 1)];
    for (; e.position < 1.0; e.position += step)
      for (int c = 0; c < 2; ++c)
        out->push_back(
            static_cast<int16_t>(e.previous[c] + (frame[c] - e.previous[c]) * e.position));
    e.position -= 1.0;
    e.previous[0] = frame[0];
    e.previous[1] = frame[1];
  }
}

void RateConverter::Flush(std::vector<int16_t>*) {
  haveHalfFrame_ = false;
  engine_->previous[0] = engine_->previous[1] = 0;  // silence follows
}

}  // namespace sim
