/*
 * Records stereo float audio into a WAV file and keeps the header in step with the data. Open
 * empties the file and writes a header for zero data bytes; Write places frames by absolute
 * position and rewrites the header once the data has grown. dataBytes_ holds the furthest data
 * byte reached.
 */
#include "platform/sim/wav_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr uint16_t kIeeeFloat = 3;  // the format tag of floating-point samples
constexpr int kFrameBytes = 2 * 4;
constexpr off_t kHeaderBytes = 44;

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Header(uint8_t (&h)[kHeaderBytes], uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out the tag and this field itself, 8 of the 44 header bytes, hence 36.
  PutLe32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);
  PutLe16(h + 20, kIeeeFloat);
  PutLe16(h + 22, 2);
  PutLe32(h + 24, WavRecorder::kRate);
  PutLe32(h + 28, WavRecorder::kRate * kFrameBytes);
  PutLe16(h + 32, kFrameBytes);
  PutLe16(h + 34, 32);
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
  uint8_t h[kHeaderBytes];
  Header(h, 0);
  return ::write(fd_, h, sizeof h) == static_cast<ssize_t>(sizeof h);
}

void WavRecorder::Write(int64_t at, const float* stereo, size_t frames) {
  if (fd_ < 0 || frames == 0 || at < 0) return;
  // Little-endian floats, as the format wants, on the little-endian hosts this runs on.
  const off_t offset = kHeaderBytes + static_cast<off_t>(at) * kFrameBytes;
  // Writing past the end leaves a gap that reads as zero bytes, which are silent float samples.
  ssize_t written = ::pwrite(fd_, stereo, frames * kFrameBytes, offset);
  if (written <= 0) return;
  // 50 frames at frame 100 start at file byte 844 and end at data byte 1200.
  const int64_t end = at * kFrameBytes + written;
  if (end <= dataBytes_) return;
  // The cap keeps the 36 added in Header from wrapping the 32-bit size.
  dataBytes_ = static_cast<uint32_t>(std::min<int64_t>(end, UINT32_MAX - 64));
  uint8_t h[kHeaderBytes];
  Header(h, dataBytes_);
  ssize_t ignored = ::pwrite(fd_, h, sizeof h, 0);
  (void)ignored;
}

}  // namespace sim
