// Everything the simulated sound device plays, as one WAV file a person can listen to:
// 44100 Hz stereo, 32-bit floating point, so that what the listener's converter makes of a
// full-scale sound (its peaks between the device's samples rise above full scale) is kept
// whole. The header stays valid after every write, so that the file stays whole even when the
// process ends or is replaced.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sim/rate_converter.h"

namespace sim {

class WavRecorder {
 public:
  static constexpr int kRate = RateConverter::kRate;

  ~WavRecorder();
  // Starts a new file; false when it cannot be created.
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Interleaved stereo pairs at kRate, from frame `at` on: frames already written there are
  // replaced, frames never written before them are silence.
  void Write(int64_t at, const float* stereo, size_t frames);

 private:
  int fd_ = -1;
  uint32_t dataBytes_ = 0;
};

}  // namespace sim
