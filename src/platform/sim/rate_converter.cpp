// The part of the conversion every build shares: sounds placed on the timeline, whole stereo
// pairs, silence.
#include "platform/sim/rate_converter.h"

#include <algorithm>
#include <numeric>

namespace sim {
namespace {

constexpr int64_t kLongestGapMicros = 60 * 1000000LL;
constexpr float kFullScale = 32768.0f;

// The silence a filter is started on before a sound, in frames at `rate`: at least the filter's
// reach, and a whole number of the listener's frames where that costs little, so that the sound
// starts exactly on a frame of the timeline.
int64_t LeadFrames(int64_t reach, int rate) {
  if (reach == 0) return 0;
  const int64_t unit = rate / std::gcd(rate, RateConverter::kRate);
  const int64_t whole = (reach + unit - 1) / unit * unit;
  return whole - reach <= rate / 20 ? whole : reach;
}

}  // namespace

void RateConverter::Convert(const int16_t* values, size_t count, int rate, int channels) {
  if (rate <= 0 || channels < 1 || channels > 2) return;
  if (rate != rate_) {
    EndOfSound();
    StartSound(rate);
  }
  if (channels != channels_) haveHalfFrame_ = false;
  channels_ = channels;
  size_t frames = 0;
  stereo_.clear();
  if (channels == 1) {
    for (size_t i = 0; i < count; ++i)
      stereo_.insert(stereo_.end(), 2, static_cast<float>(values[i]) / kFullScale);
    frames = count;
  } else {
    if (haveHalfFrame_ && count > 0) {
      stereo_.push_back(halfFrame_);
      haveHalfFrame_ = false;
    }
    for (size_t i = 0; i < count; ++i)
      stereo_.push_back(static_cast<float>(values[i]) / kFullScale);
    if (stereo_.size() % 2 != 0) {
      halfFrame_ = stereo_.back();
      haveHalfFrame_ = true;
      stereo_.pop_back();
    }
    frames = stereo_.size() / 2;
  }
  ConvertFrames(stereo_.data(), frames);
  soundFrames_ += static_cast<int64_t>(frames);
  cursor_ = soundStart_ + soundFrames_ * kRate / rate_;
}

void RateConverter::Silence(int64_t micros) {
  micros = std::clamp<int64_t>(micros, 0, kLongestGapMicros);
  if (rate_ == 0) {  // between sounds nothing rings: the timeline just moves on
    cursor_ += micros * kRate / 1000000;
    return;
  }
  haveHalfFrame_ = false;
  const int64_t frames = micros * rate_ / 1000000;
  FeedSilence(frames);
  soundFrames_ += frames;
  cursor_ = soundStart_ + soundFrames_ * kRate / rate_;
}

void RateConverter::EndOfSound() {
  if (rate_ == 0) return;
  haveHalfFrame_ = false;
  FeedSilence(LeadFrames(ReachFrames(rate_), rate_));
  Drain();
  rate_ = 0;
  channels_ = 0;
}

int64_t RateConverter::Settled() const {
  if (rate_ == 0) return cursor_;
  return std::min(cursor_, filterStart_ + filterMade_);
}

void RateConverter::StartSound(int rate) {
  Start(rate);
  rate_ = rate;
  channels_ = 0;
  haveHalfFrame_ = false;
  const int64_t lead = LeadFrames(ReachFrames(rate), rate);
  const int64_t leadOut = (lead * kRate + rate / 2) / rate;
  // The first sound of a recording rings before its start too: the recording begins that much
  // earlier, as the device's converter delays what it plays.
  if (cursor_ == 0 && filterMade_ == 0) cursor_ = leadOut;
  soundStart_ = cursor_;
  soundFrames_ = 0;
  filterStart_ = cursor_ - leadOut;
  filterMade_ = 0;
  FeedSilence(lead);
}

void RateConverter::FeedSilence(int64_t frames) {
  constexpr int64_t kPiece = 4096;
  stereo_.assign(2 * kPiece, 0.0f);
  for (int64_t left = frames; left > 0; left -= kPiece)
    ConvertFrames(stereo_.data(), static_cast<size_t>(std::min(left, kPiece)));
}

void RateConverter::Emit(const float* stereo, size_t frames) {
  if (frames == 0) return;
  sink_->Mix(filterStart_ + filterMade_, stereo, frames);
  filterMade_ += static_cast<int64_t>(frames);
}

}  // namespace sim
