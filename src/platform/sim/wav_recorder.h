// Everything the simulated sound device plays, as one WAV file a person can listen to:
// 44100 Hz stereo 16-bit (the listener converts the device's format), the header kept valid
// after every write so that the file stays whole even when the process ends or is replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/rate_converter.h"

namespace sim {

class WavRecorder {
 public:
  static constexpr int kRate = RateConverter::kRate;

  ~WavRecorder();
  // Starts a new file; false when it cannot be created.
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Interleaved stereo pairs at kRate.
  void Append(const std::vector<int16_t>& stereo);

 private:
  void Write(const int16_t* values, size_t count);

  int fd_ = -1;
  uint32_t dataBytes_ = 0;
};

}  // namespace sim
