// Band-limited conversion with libsoxr: its high-quality filter keeps images of the device's
// band at least 100 dB down, far below what a person hears next to the prompt.
#include <soxr.h>

#include <cmath>
#include <map>
#include <mutex>

#include "platform/sim/rate_converter.h"

namespace sim {

struct RateConverter::Engine {
  soxr_t soxr = nullptr;  // null while the device's rate is the listener's own
  int rate = 0;
  std::vector<float> scratch;
};

namespace {

soxr_t NewSoxr(int rate) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  io.flags |= SOXR_NO_DITHER;  // the same samples give the same recording
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t soxr = soxr_create(rate, RateConverter::kRate, 2, &error, &io, &quality, &runtime);
  return error == nullptr ? soxr : nullptr;
}

// The filter's delay once it runs, in the listener's frames: how far its response reaches
// before (and after) a sample. Its design depends on the pair of rates, so it is measured.
double MeasuredDelay(int rate) {
  soxr_t soxr = NewSoxr(rate);
  if (soxr == nullptr) return 0;
  std::vector<float> silence(2 * static_cast<size_t>(rate) / 2, 0.0f);
  std::vector<float> out(2 * RateConverter::kRate);
  size_t used = 0, made = 0;
  soxr_process(soxr, silence.data(), silence.size() / 2, &used, out.data(), out.size() / 2, &made);
  double delay = soxr_delay(soxr);
  soxr_delete(soxr);
  return delay;
}

}  // namespace

RateConverter::RateConverter(FrameSink* sink) : sink_(sink), engine_(new Engine) {}

RateConverter::~RateConverter() {
  if (engine_->soxr != nullptr) soxr_delete(engine_->soxr);
  delete engine_;
}

bool RateConverter::BandLimited() {
  return true;
}

int64_t RateConverter::ReachFrames(int rate) {
  if (rate == kRate) return 0;
  static std::mutex lock;
  static std::map<int, int64_t> reach;
  std::lock_guard<std::mutex> hold(lock);
  auto known = reach.find(rate);
  if (known != reach.end()) return known->second;
  // A margin over the delay: the response's last wiggles are far below hearing, but not zero.
  const double frames = MeasuredDelay(rate) * 1.25 * rate / kRate + 8;
  return reach[rate] = static_cast<int64_t>(std::ceil(frames));
}

void RateConverter::Start(int rate) {
  if (engine_->soxr != nullptr && engine_->rate == rate) {
    soxr_clear(engine_->soxr);
    return;
  }
  if (engine_->soxr != nullptr) soxr_delete(engine_->soxr);
  engine_->soxr = rate == kRate ? nullptr : NewSoxr(rate);
  engine_->rate = rate;
}

void RateConverter::ConvertFrames(const float* frames, size_t count) {
  if (count == 0) return;
  if (engine_->soxr == nullptr) {
    if (engine_->rate == kRate) Emit(frames, count);
    return;
  }
  size_t room = count * kRate / static_cast<size_t>(engine_->rate) + 64;
  engine_->scratch.resize(room * 2);
  while (count > 0) {
    size_t used = 0, made = 0;
    if (soxr_process(engine_->soxr, frames, count, &used, engine_->scratch.data(), room, &made))
      return;
    Emit(engine_->scratch.data(), made);
    frames += used * 2;
    count -= used;
  }
}

void RateConverter::Drain() {
  if (engine_->soxr == nullptr) return;
  constexpr size_t kPiece = 1024;
  engine_->scratch.resize(kPiece * 2);
  size_t made = 0;
  do {
    if (soxr_process(engine_->soxr, nullptr, 0, nullptr, engine_->scratch.data(), kPiece, &made))
      break;
    Emit(engine_->scratch.data(), made);
  } while (made > 0);
}

}  // namespace sim
