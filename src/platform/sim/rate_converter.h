// What the sound device plays, at its rate and channel count of the moment, converted to the
// listener's 44100 Hz stereo. Host builds convert with a band-limited resampler (libsoxr), so
// a 22050 Hz prompt gains no images above its band; builds without it (the cross build)
// interpolate linearly, which leaves the image of a 5 kHz tone at 22050 Hz 17 dB down.
//
// The resampler holds back what its filter has not finished; Flush() gives it out and starts
// afresh. A change of rate flushes by itself. The resampler works on stereo pairs (mono heard
// in both channels), so a change of channels goes on with the same filter, and the silence of
// an underrun goes through it too: a restart there would cut its ringing short and click.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class RateConverter {
 public:
  static constexpr int kRate = 44100;

  RateConverter();
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  // Interleaved 16-bit values of `channels` at `rate` (a stereo pair may be cut between
  // calls); appends interleaved stereo pairs at kRate to `out`.
  void Convert(const int16_t* values, size_t count, int rate, int channels,
               std::vector<int16_t>* out);
  // The end of a sound: what the filter still holds goes to `out`.
  void Flush(std::vector<int16_t>* out);
  // The device played silence for `micros` (up to a minute) at its rate of the moment.
  void Silence(int64_t micros, std::vector<int16_t>* out);
  // True when a band-limited resampler converts, false for linear interpolation.
  static bool BandLimited();

 private:
  struct Engine;  // the resampler of this build
  void Start(int rate);
  // Stereo pairs at rate_ to pairs at kRate.
  void ConvertFrames(const int16_t* frames, size_t count, std::vector<int16_t>* out);

  Engine* engine_;
  int rate_ = 0;
  int channels_ = 0;
  std::vector<int16_t> stereo_;  // mono made stereo
  int16_t halfFrame_ = 0;  // the left value of a stereo pair cut between calls
  bool haveHalfFrame_ = false;
};

}  // namespace sim
