#include "platform/sim/wav_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace sim {
namespace {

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

void WavRecorder::Append(const std::vector<int16_t>& stereo) {
  if (fd_ >= 0) Write(stereo.data(), stereo.size());
}

void WavRecorder::Write(const int16_t* values, size_t count) {
  if (count == 0) return;
  ssize_t written = ::pwrite(fd_, values, count * 2, 44 + static_cast<off_t>(dataBytes_));
  if (written <= 0) return;
  dataBytes_ += static_cast<uint32_t>(written);
  uint8_t h[44];
  Header(h, dataBytes_);
  ssize_t ignored = ::pwrite(fd_, h, sizeof h, 0);
  (void)ignored;
}

}  // namespace sim
