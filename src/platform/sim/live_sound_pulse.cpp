// The live output through PulseAudio's simple interface, fed by a thread of its own.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sim/device_log.h"
#include "platform/sim/live_sound.h"
#include "platform/sim/rate_converter.h"

namespace sim {
namespace {

constexpr int kChannels = 2;
constexpr int kRingMillis = 2000;        // what may wait for the server before it is dropped
constexpr int kServerBufferMillis = 60;  // the server's buffer: the delay of what is heard
constexpr int kPieceMillis = 10;         // handed to the server at a time
constexpr int kSilenceMillis = 5;        // handed over while the device plays nothing
// Silence handed over while the device's next piece was on its way delays what follows; when
// the delay grows past this, the oldest frames are skipped so that the sound stays live. The
// device's own buffer runs ahead by up to half a second (4 KiB at its slowest rate).
constexpr int kMostBehindMillis = 600;

struct Live {
  std::mutex lock;
  pid_t owner = 0;
  int rate = 0;               // frames per real second
  bool running = false;       // from the connection to the server until a failure
  std::vector<int16_t> ring;  // stereo values
  size_t head = 0;            // of the oldest value
  size_t size = 0;
  bool dropReported = false;
};

// One per process: a forked process makes its own rather than use a lock a thread of its
// parent may have held at the fork.
Live* gLive = nullptr;

size_t ValuesOf(int rate, int millis) {
  return static_cast<size_t>(rate) * static_cast<size_t>(millis) / 1000 * kChannels;
}

void Fail(Live& live, const std::string& why) {
  {
    std::lock_guard<std::mutex> hold(live.lock);
    live.running = false;
    live.size = 0;
  }
  std::fprintf(stderr, "updater-sim: --play: no sound output (%s); the run goes on without it\n",
               why.c_str());
  Log("play", "\"error\":" + JsonString(why));
}

// What the server gets next: waiting frames, else a little silence.
void TakePiece(Live& live, std::vector<int16_t>* piece) {
  std::lock_guard<std::mutex> hold(live.lock);
  size_t behind = ValuesOf(live.rate, kMostBehindMillis);
  if (live.size > behind) {
    live.head = (live.head + live.size - behind) % live.ring.size();
    live.size = behind;
  }
  size_t n = std::min(live.size, ValuesOf(live.rate, kPieceMillis));
  if (n == 0) {
    piece->assign(ValuesOf(live.rate, kSilenceMillis), 0);
    return;
  }
  piece->resize(n);
  for (size_t i = 0; i < n; ++i) (*piece)[i] = live.ring[(live.head + i) % live.ring.size()];
  live.head = (live.head + n) % live.ring.size();
  live.size -= n;
}

void Feed(Live* live) {
  pa_sample_spec sampleFormat;
  sampleFormat.format = PA_SAMPLE_S16LE;
  sampleFormat.rate = static_cast<uint32_t>(live->rate);
  sampleFormat.channels = kChannels;
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(ValuesOf(live->rate, kServerBufferMillis) * 2);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* server = pa_simple_new(nullptr, "updater-sim", PA_STREAM_PLAYBACK, nullptr,
                                    "what the device plays", &sampleFormat, nullptr, &attr, &error);
  if (server == nullptr) {
    Fail(*live, pa_strerror(error));
    return;
  }
  Log("play", "\"rate\":" + std::to_string(live->rate) +
                  ",\"buffer_ms\":" + std::to_string(kServerBufferMillis));
  {
    std::lock_guard<std::mutex> hold(live->lock);
    live->running = true;  // what played before is past
  }
  std::vector<int16_t> piece;
  for (;;) {
    TakePiece(*live, &piece);
    if (pa_simple_write(server, piece.data(), piece.size() * 2, &error) < 0) {
      Fail(*live, pa_strerror(error));
      pa_simple_free(server);
      return;
    }
  }
}

}  // namespace

void StartLiveSound(double speed) {
  if (gLive != nullptr && gLive->owner == ::getpid()) return;
  gLive = new Live;  // never destroyed: the feeding thread lives as long as the process
  gLive->owner = ::getpid();
  gLive->rate = static_cast<int>(std::lround(RateConverter::kRate * speed));
  gLive->ring.resize(ValuesOf(gLive->rate, kRingMillis));
  std::thread(Feed, gLive).detach();
}

void PushLiveSound(const std::vector<int16_t>& stereo) {
  Live* live = gLive;
  if (live == nullptr || live->owner != ::getpid()) return;
  std::lock_guard<std::mutex> hold(live->lock);
  if (!live->running) return;
  size_t room = live->ring.size() - live->size;
  size_t n = std::min(room, stereo.size());
  for (size_t i = 0; i < n; ++i)
    live->ring[(live->head + live->size + i) % live->ring.size()] = stereo[i];
  live->size += n;
  if (n < stereo.size() && !live->dropReported) {
    live->dropReported = true;
    Log("play", "\"dropped\":\"the sound server fell behind\"");
  }
}

bool LiveSoundAvailable() {
  return true;
}

}  // namespace sim
