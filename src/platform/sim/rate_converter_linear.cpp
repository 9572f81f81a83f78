// Linear interpolation, for builds without libsoxr: the image of a 5 kHz tone at 22050 Hz stays
// 17 dB down, enough to follow a run but not to judge a prompt by ear.
#include "platform/sim/rate_converter.h"

namespace sim {

struct RateConverter::Engine {
  int rate = 0;
  double position = 0;  // of the next output frame, between previous and current input
  float previous[2] = {0, 0};
  bool primed = false;  // the first frame of a sound is the start of the first interval
  std::vector<float> made;
};

RateConverter::RateConverter(FrameSink* sink) : sink_(sink), engine_(new Engine) {}
RateConverter::~RateConverter() {
  delete engine_;
}

bool RateConverter::BandLimited() {
  return false;
}

// A line between neighbours reaches one frame: a sound starts on a line up from silence and
// ends on a line down to it, and where two sounds meet the two lines add up to the line from
// the one's last value to the other's first.
int64_t RateConverter::ReachFrames(int) {
  return 1;
}

void RateConverter::Start(int rate) {
  engine_->rate = rate;
  engine_->position = 0;
  engine_->primed = false;
}

void RateConverter::ConvertFrames(const float* frames, size_t count) {
  Engine& e = *engine_;
  const double step = static_cast<double>(e.rate) / kRate;  // input frames per output frame
  e.made.clear();
  for (size_t i = 0; i < count; ++i) {
    const float* frame = frames + 2 * i;
    if (!e.primed) {  // so that output frame k is heard at k / kRate, as the device played it
      e.previous[0] = frame[0];
      e.previous[1] = frame[1];
      e.primed = true;
      continue;
    }
    for (; e.position < 1.0; e.position += step)
      for (int c = 0; c < 2; ++c)
        e.made.push_back(e.previous[c] +
                         (frame[c] - e.previous[c]) * static_cast<float>(e.position));
    e.position -= 1.0;
    e.previous[0] = frame[0];
    e.previous[1] = frame[1];
  }
  Emit(e.made.data(), e.made.size() / 2);
}

void RateConverter::Drain() {
  Engine& e = *engine_;
  if (!e.primed) return;
  // The last frame's interval, towards the silence that follows.
  const float silence[2] = {0, 0};
  ConvertFrames(silence, 1);
  e.primed = false;
  e.position = 0;
}

}  // namespace sim
