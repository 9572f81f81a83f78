// What the sound device plays, at its rate and channel count of the moment, converted to the
// listener's 44100 Hz stereo on one timeline in the device's time. Host builds convert with a
// band-limited resampler (libsoxr), so a 22050 Hz prompt gains no images above its band; builds
// without it (the cross build) interpolate linearly, which leaves the image of a 5 kHz tone at
// 22050 Hz 17 dB down.
//
// A band-limited filter rings before and after each sample. A sound (from the first write after
// an open or a sync to the next sync, or a change of rate) goes through a filter of its own that
// starts on silence before it and ends on silence after it, and the pieces are mixed where they
// overlap: the ringing of one sound's end and of the next one's start is heard whole, as the
// device's converter would play it, instead of being cut off with a click. Within a sound the
// filter runs on: a change of channels goes on with the same filter (it works on stereo pairs,
// mono heard in both channels), and the silence of an underrun goes through it too.
// Values are floating point, full scale 1.0, so peaks between samples keep their height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// Where converted frames go: mixed into the timeline at a frame index of the listener's rate.
class FrameSink {
 public:
  virtual void Mix(int64_t at, const float* stereo, size_t frames) = 0;

 protected:
  ~FrameSink() = default;
};

class RateConverter {
 public:
  static constexpr int kRate = 44100;

  explicit RateConverter(FrameSink* sink);
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  // Interleaved 16-bit values of `channels` at `rate` (a stereo pair may be cut between calls).
  void Convert(const int16_t* values, size_t count, int rate, int channels);
  // The end of a sound: its filter rings out into the silence after it.
  void EndOfSound();
  // The device played silence for `micros` (up to a minute) at its rate of the moment.
  void Silence(int64_t micros);
  // The device's time so far, as a frame index of the timeline (after a short lead-in at the
  // start, where the first sound's filter rings before it).
  int64_t Cursor() const { return cursor_; }
  // Frames before this index will not change, but for the start of a sound yet to come.
  int64_t Settled() const;
  // True when a band-limited resampler converts, false for linear interpolation.
  static bool BandLimited();

 private:
  struct Engine;  // the resampler of this build
  // The filter's reach either side of a sample at `rate`, in frames of that rate.
  static int64_t ReachFrames(int rate);
  void Start(int rate);  // a fresh filter at `rate`
  // Stereo pairs at rate_ through the filter, and what it gives out mixed at its place.
  void ConvertFrames(const float* frames, size_t count);
  // Everything the filter still holds.
  void Drain();
  void Emit(const float* stereo, size_t frames);
  void FeedSilence(int64_t frames);
  void StartSound(int rate);

  FrameSink* sink_;
  Engine* engine_;
  int rate_ = 0;  // 0 between sounds
  int channels_ = 0;
  int64_t cursor_ = 0;       // timeline frame at the device's present
  int64_t soundStart_ = 0;   // timeline frame where the sound's first value plays
  int64_t soundFrames_ = 0;  // frames of the sound fed so far, at rate_
  int64_t filterStart_ = 0;  // timeline frame of the filter's first output
  int64_t filterMade_ = 0;   // frames the filter gave out so far
  std::vector<float> stereo_;
  float halfFrame_ = 0;  // the left value of a stereo pair cut between calls
  bool haveHalfFrame_ = false;
};

}  // namespace sim
