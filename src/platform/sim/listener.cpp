/*
 * Collects converted sound as stereo floats and feeds it to a WAV file and to live output.
 * Overlapping pieces are summed in a window whose first frame is recentStart_. The file takes each
 * new sum at once, as it can be overwritten; live output cannot be taken back, so Settle sends it
 * just the frames that no longer change.
 */
#include "platform/sim/listener.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/sim/live_sound.h"

namespace sim {
namespace {

// How far back the start of a sound may ring (the lowest rates' filters reach some 300 ms).
constexpr int64_t kRecentFrames = 2 * RateConverter::kRate;

int16_t LiveValue(float value) {
  // 1.0 would scale to 32768, one more than 16 bits hold, so it is clamped to 32767.
  return static_cast<int16_t>(std::lround(std::clamp(value * 32768.0f, -32768.0f, 32767.0f)));
}

}  // namespace

bool Listener::Start(const std::string& wavPath, bool play, double speed) {
  // Comparing process ids starts live sound once per process; a forked child differs and starts
  // its own.
  if (play && playingIn_ != ::getpid()) {
    playingIn_ = ::getpid();
    playing_ = true;
    StartLiveSound(speed);
  }
  if (wavPath.empty() || wav_.IsOpen()) return true;
  return wav_.Open(wavPath);
}

void Listener::Played(const int16_t* values, size_t count, int rate, int channels) {
  if (!Listening()) return;
  converter_.Convert(values, count, rate, channels);
  Settle();
}

void Listener::RanDry(int64_t micros) {
  if (!Listening()) return;
  converter_.Silence(micros);
  Settle();
}

void Listener::EndOfSound() {
  if (!Listening()) return;
  converter_.EndOfSound();
  Settle();
}

void Listener::Mix(int64_t at, const float* stereo, size_t frames) {
  if (at < recentStart_) {  // before what can still change: too late to be heard
    // With the window starting at 1000, 50 frames at 990 lose their first 10 and the other 40 go
    // in at 1000.
    const size_t late = static_cast<size_t>(std::min<int64_t>(recentStart_ - at, frames));
    at += static_cast<int64_t>(late);
    stereo += 2 * late;
    frames -= late;
    if (frames == 0) return;
  }
  const size_t from = static_cast<size_t>(at - recentStart_);
  if (recent_.size() < 2 * (from + frames)) recent_.resize(2 * (from + frames), 0.0f);
  for (size_t i = 0; i < 2 * frames; ++i) recent_[2 * from + i] += stereo[i];
  // Writes the sums, not the new piece, so earlier sound at the same place survives.
  wav_.Write(at, recent_.data() + 2 * from, frames);
}

void Listener::Settle() {
  const int64_t settled =
      std::min(converter_.Settled(), recentStart_ + static_cast<int64_t>(recent_.size() / 2));
  if (playing_ && settled > livePos_) {
    live_.clear();
    for (int64_t k = std::max(livePos_, recentStart_); k < settled; ++k)
      for (int c = 0; c < 2; ++c) live_.push_back(LiveValue(recent_[2 * (k - recentStart_) + c]));
    PushLiveSound(live_);
  }
  // Advances even when nothing is played live, or the window would never be trimmed.
  livePos_ = std::max(livePos_, settled);
  const int64_t forget = std::min(livePos_, converter_.Cursor()) - kRecentFrames;
  if (forget > recentStart_ + kRecentFrames) {  // in large steps: the copy is not free
    const size_t drop = static_cast<size_t>(forget - recentStart_);
    // Two floats make a frame; the minimum keeps the erase inside the buffer.
    recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(
                                                         2 * std::min(drop, recent_.size() / 2)));
    recentStart_ = forget;
  }
}

}  // namespace sim
