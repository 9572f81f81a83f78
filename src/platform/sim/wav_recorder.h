// Everything the simulated sound device plays, as one WAV file a person can listen to:
// 44100 Hz stereo 16-bit whatever the device's format, the header kept valid after every
// write so that the file stays whole even when the process ends or is replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class WavRecorder {
 public:
  static constexpr int kRate = 44100;

  ~WavRecorder();
  // Starts a new file; false when it cannot be created.
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Interleaved 16-bit values of `channels` at `rate` (a stereo pair may be cut between calls).
  void Append(const int16_t* values, size_t count, int rate, int channels);
  // What the listener heard while the device ran dry.
  void AppendSilence(int64_t micros);

 private:
  void Emit(int left, int right);
  void Flush();
  void ResetConverter(int rate, int channels);

  int fd_ = -1;
  uint32_t dataBytes_ = 0;
  std::vector<int16_t> pending_;
  // Linear interpolation from the device's rate to kRate, carried across calls.
  int rate_ = 0;
  int channels_ = 0;
  double position_ = 0;  // of the next output frame, between previous and current input
  int previous_[2] = {0, 0};
  int16_t halfFrame_ = 0;
  bool haveHalfFrame_ = false;
};

}  // namespace sim
