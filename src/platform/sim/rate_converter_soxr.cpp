// Band-limited conversion with libsoxr: its high-quality filter keeps images of the device's
// band at least 100 dB down, far below what a person hears next to the prompt.
#include <soxr.h>

#include "platform/sim/rate_converter.h"

namespace sim {

struct RateConverter::Engine {
  soxr_t soxr = nullptr;  // null while the device's rate is the listener's own
  std::vector<int16_t> scratch;
};

namespace {

void AppendStereo(const int16_t* frames, size_t count, std::vector<int16_t>* out) {
  out->insert(out->end(), frames, frames + 2 * count);
}

}  // namespace

RateConverter::RateConverter() : engine_(new Engine) {}

RateConverter::~RateConverter() {
  if (engine_->soxr != nullptr) soxr_delete(engine_->soxr);
  delete engine_;
}

bool RateConverter::BandLimited() {
  return true;
}

void RateConverter::Start(int rate) {
  rate_ = rate;
  haveHalfFrame_ = false;
  if (engine_->soxr != nullptr) soxr_delete(engine_->soxr);
  engine_->soxr = nullptr;
  if (rate == kRate) return;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;  // the same samples give the same recording
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  engine_->soxr =
      soxr_create(rate, kRate, 2, &error, &io, &quality, &runtime);
  if (error != nullptr) engine_->soxr = nullptr;
}

void RateConverter::ConvertFrames(const int16_t* frames, size_t count, std::vector<int16_t>* out) {
  if (count == 0) return;
  if (engine_->soxr == nullptr) {
    if (rate_ == kRate) AppendStereo(frames, count, out);
    return;
  }
  size_t room = count * kRate / static_cast<size_t>(rate_) + 64;
  engine_->scratch.resize(room * 2);
  while (count > 0) {
    size_t used = 0, made = 0;
    if (soxr_process(engine_->soxr, frames, count, &used, engine_->scratch.data(), room, &made))
      return;
    AppendStereo(engine_->scratch.data(), made, out);
    frames += used * 2;
    count -= used;
  }
}

void RateConverter::Flush(std::vector<int16_t>* out) {
  haveHalfFrame_ = false;
  if (engine_->soxr == nullptr) return;
  constexpr size_t kPiece = 1024;
  engine_->scratch.resize(kPiece * 2);
  size_t made = 0;
  do {
    if (soxr_process(engine_->soxr, nullptr, 0, nullptr, engine_->scratch.data(), kPiece, &made))
      break;
    AppendStereo(engine_->scratch.data(), made, out);
  } while (made > 0);
  soxr_clear(engine_->soxr);
}

}  // namespace sim
