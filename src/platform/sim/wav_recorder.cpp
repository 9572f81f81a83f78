#include "platform/sim/wav_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace sim {
namespace {

constexpr int64_t kLongestGapMicros = 60 * 1000000LL;

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Header(uint8_t (&h)[44], uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  PutLe32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);
  PutLe16(h + 20, 1);  // PCM
  PutLe16(h + 22, 2);
  PutLe32(h + 24, WavRecorder::kRate);
  PutLe32(h + 28, WavRecorder::kRate * 4);
  PutLe16(h + 32, 4);
  PutLe16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  PutLe32(h + 40, dataBytes);
}

}  // namespace

WavRecorder::~WavRecorder() {
  if (fd_ >= 0) ::close(fd_);
}

bool WavRecorder::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  dataBytes_ = 0;
  uint8_t h[44];
  Header(h, 0);
  return ::write(fd_, h, sizeof h) == static_cast<ssize_t>(sizeof h);
}

void WavRecorder::ResetConverter(int rate, int channels) {
  rate_ = rate;
  channels_ = channels;
  position_ = 0;
  haveHalfFrame_ = false;
}

void WavRecorder::Emit(int left, int right) {
  pending_.push_back(static_cast<int16_t>(left));
  pending_.push_back(static_cast<int16_t>(right));
}

void WavRecorder::Append(const int16_t* values, size_t count, int rate, int channels) {
  if (fd_ < 0 || rate <= 0 || channels < 1) return;
  if (rate != rate_ || channels != channels_) ResetConverter(rate, channels);
  double step = static_cast<double>(rate) / kRate;  // input frames per output frame
  size_t i = 0;
  while (i < count) {
    int frame[2];
    if (channels == 1) {
      frame[0] = frame[1] = values[i++];
    } else if (haveHalfFrame_) {
      frame[0] = halfFrame_;
      frame[1] = values[i++];
      haveHalfFrame_ = false;
    } else if (i + 1 < count) {
      frame[0] = values[i];
      frame[1] = values[i + 1];
      i += 2;
    } else {
      halfFrame_ = values[i++];
      haveHalfFrame_ = true;
      break;
    }
    for (; position_ < 1.0; position_ += step)
      Emit(static_cast<int>(previous_[0] + (frame[0] - previous_[0]) * position_),
           static_cast<int>(previous_[1] + (frame[1] - previous_[1]) * position_));
    position_ -= 1.0;
    previous_[0] = frame[0];
    previous_[1] = frame[1];
  }
  Flush();
}

void WavRecorder::AppendSilence(int64_t micros) {
  if (fd_ < 0 || micros <= 0) return;
  if (micros > kLongestGapMicros) micros = kLongestGapMicros;
  int64_t frames = micros * kRate / 1000000;
  pending_.insert(pending_.end(), static_cast<size_t>(frames) * 2, 0);
  previous_[0] = previous_[1] = 0;
  Flush();
}

void WavRecorder::Flush() {
  if (pending_.empty()) return;
  size_t bytes = pending_.size() * 2;
  ssize_t written = ::pwrite(fd_, pending_.data(), bytes, 44 + static_cast<off_t>(dataBytes_));
  pending_.clear();
  if (written <= 0) return;
  dataBytes_ += static_cast<uint32_t>(written);
  uint8_t h[44];
  Header(h, dataBytes_);
  ssize_t ignored = ::pwrite(fd_, h, sizeof h, 0);
  (void)ignored;
}

}  // namespace sim
