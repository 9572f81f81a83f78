#include "platform/sim/listener.h"

#include <unistd.h>

#include "platform/sim/live_sound.h"

namespace sim {

bool Listener::Start(const std::string& wavPath, bool play, double speed) {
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
  converter_.Convert(values, count, rate, channels, &heard_);
  Hear();
}

void Listener::RanDry(int64_t micros) {
  if (!Listening()) return;
  converter_.Silence(micros, &heard_);
  Hear();
}

void Listener::EndOfSound() {
  if (!Listening()) return;
  converter_.Flush(&heard_);
  Hear();
}

void Listener::Hear() {
  if (heard_.empty()) return;
  heardFrames_ += static_cast<int64_t>(heard_.size() / 2);
  wav_.Append(heard_);
  if (playing_) PushLiveSound(heard_);
  heard_.clear();
}

}  // namespace sim
