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

class Listener : private FrameSink {
 public:
  Listener() : converter_(this) {}
  // At each open of the sound device: the WAV file once, the live output once per process.
  // False when the WAV file cannot be created.
  bool Start(const std::string& wavPath, bool play, double speed);
  // Interleaved 16-bit values of `channels` at `rate`.
  void Played(const int16_t* values, size_t count, int rate, int channels);
  // The device ran dry for `micros`: silence in the recording (the live output is silent by
  // itself meanwhile).
  void RanDry(int64_t micros);
  // The end of a sound (sync, exit, replacement of the process): its last ringing.
  void EndOfSound();
  // Where the device's present is in what the listener heard (recording or live).
  int64_t HeardMicros() const { return converter_.Cursor() * 1000000 / RateConverter::kRate; }

 private:
  bool Listening() const { return wav_.IsOpen() || playing_; }
  void Mix(int64_t at, const float* stereo, size_t frames) override;
  // Hands what will not change any more to the live output, and forgets what is long past.
  void Settle();

  RateConverter converter_;
  WavRecorder wav_;
  bool playing_ = false;
  pid_t playingIn_ = 0;
  std::vector<float> recent_;  // stereo frames from recentStart_ on, as mixed so far
  int64_t recentStart_ = 0;
  int64_t livePos_ = 0;  // the next frame for the live output
  std::vector<int16_t> live_;
};

}  // namespace sim
