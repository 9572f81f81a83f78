// What a person listening to the simulated sound device hears: everything played, converted
// to 44100 Hz stereo, in the WAV file (--wav) and on the PC's sound output (--play).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/rate_converter.h"
#include "platform/sim/wav_recorder.h"

namespace sim {

class Listener {
 public:
  // At each open of the sound device: the WAV file once, the live output once per process.
  // False when the WAV file cannot be created.
  bool Start(const std::string& wavPath, bool play, double speed);
  // Interleaved 16-bit values of `channels` at `rate`.
  void Played(const int16_t* values, size_t count, int rate, int channels);
  // The device ran dry for `micros`: silence in the recording (the live output is silent by
  // itself meanwhile).
  void RanDry(int64_t micros);
  // The end of a sound (sync, exit, replacement of the process): what the converter holds.
  void EndOfSound();
  // How much the listener has heard so far (recording or live).
  int64_t HeardMicros() const { return heardFrames_ * 1000000 / RateConverter::kRate; }

 private:
  bool Listening() const { return wav_.IsOpen() || playing_; }
  void Hear();

  RateConverter converter_;
  WavRecorder wav_;
  bool playing_ = false;
  pid_t playingIn_ = 0;
  std::vector<int16_t> heard_;
  int64_t heardFrames_ = 0;
};

}  // namespace sim
