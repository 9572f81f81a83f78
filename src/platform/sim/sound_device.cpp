#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/oss.h"
#include "platform/sim/clock.h"
#include "platform/sim/device_log.h"
#include "platform/sim/faults.h"
#include "platform/sim/listener.h"
#include "platform/sim/options.h"
#include "platform/sim/sound.h"
#include "platform/sys.h"

namespace sim {
namespace {

// The device's state; one sound device per process.
struct Dsp {
  std::timed_mutex lock;  // timed: its holder may be a thread parked by a fault
  int fragmentSize = 4096;  // until the program asks for others
  int fragments = 4;
  int format = oss::AFMT_S16_LE;
  int channels = 1;
  int rate = 8000;
  double fill = 0;           // bytes waiting to play
  int64_t clock = 0;         // simulated micros at which `fill` was true
  bool playing = false;      // stopped after open and sync: a pause then is no underrun
  int64_t emptySince = -1;   // when a playing buffer ran dry
  bool capturing = false;
  DspCapture capture;
  Listener heard;  // the WAV file and the live output
  std::function<bool(const int16_t*, size_t)> writeFault;
};

Dsp& State() {
  static Dsp* dsp = new Dsp;  // never destroyed: the output thread outlives static teardown
  return *dsp;
}

double BytesPerMicro(const Dsp& d) { return d.rate * d.channels * 2 / 1e6; }
int Capacity(const Dsp& d) { return d.fragmentSize * d.fragments; }

// Lets the buffer play on to the present.
void Drain(Dsp& d, int64_t now) {
  if (d.playing && d.fill > 0) {
    double played = static_cast<double>(now - d.clock) * BytesPerMicro(d);
    if (played >= d.fill) {
      d.emptySince = d.clock + static_cast<int64_t>(d.fill / BytesPerMicro(d));
      d.fill = 0;
    } else {
      d.fill -= played;
    }
  }
  d.clock = now;
}

void Request(Dsp& d, const char* name, long value, long result) {
  Log("dsp", std::string("\"request\":") + JsonString(name) + ",\"value\":" +
                 std::to_string(value) + ",\"result\":" + std::to_string(result));
  if (d.capturing) d.capture.requests.push_back(std::string(name) + " " + std::to_string(result));
}

void NoteUnderrun(Dsp& d, int64_t now) {
  if (!d.playing || d.fill > 0 || d.emptySince < 0 || d.emptySince >= now) return;
  int64_t gap = now - d.emptySince;
  Log("dsp_underrun", "\"gap_ms\":" + std::to_string(static_cast<double>(gap) / 1000));
  if (d.capturing) ++d.capture.underruns;
  d.heard.RanDry(gap);
  d.emptySince = -1;
}

void Accept(Dsp& d, const int16_t* values, size_t count, int64_t now) {
  // A sound starts after the open or a sync: where it begins in what the listener heard, so
  // that the recording can be laid on the device's clock (the idle time is not recorded).
  if (!d.playing)
    Log("dsp_play",
        "\"heard_ms\":" + std::to_string(static_cast<double>(d.heard.HeardMicros()) / 1000));
  if (d.capturing) {
    int64_t playsAt = now + static_cast<int64_t>(d.fill / BytesPerMicro(d));
    d.capture.writes.push_back({now, playsAt, d.capture.values.size(), d.rate, d.channels});
    d.capture.values.insert(d.capture.values.end(), values, values + count);
  }
  d.heard.Played(values, count, d.rate, d.channels);
  d.fill += static_cast<double>(count * 2);
  d.playing = true;
  d.emptySince = -1;
}

// Simulated micros until `bytes` more are free.
int64_t WaitFor(const Dsp& d, double bytes) {
  return static_cast<int64_t>(std::ceil(bytes / BytesPerMicro(d))) + 1;
}

int GetOutputSpace(Dsp& d, oss::AudioBufInfo* info) {
  Drain(d, Now());
  int free = Capacity(d) - static_cast<int>(std::ceil(d.fill));
  info->fragments = std::max(free, 0) / d.fragmentSize;
  info->fragstotal = d.fragments;
  info->fragsize = d.fragmentSize;
  info->bytes = info->fragments * d.fragmentSize;
  if (d.capturing) ++d.capture.spaceRequests;
  return 0;
}

void Sync(std::unique_lock<std::timed_mutex>& hold, Dsp& d) {
  Drain(d, Now());
  while (d.fill > 0) {
    int64_t wait = WaitFor(d, d.fill);
    hold.unlock();
    sys::Sleep(static_cast<unsigned>(wait));
    hold.lock();
    Drain(d, Now());
  }
  d.playing = false;
  d.emptySince = -1;
  d.heard.EndOfSound();
  Request(d, "SYNC", 0, 0);
}

void SetFragment(Dsp& d, int* arg) {
  int sizeLog = std::clamp(*arg & 0xFFFF, 4, 16);
  int count = std::clamp((*arg >> 16) & 0x7FFF, 2, 256);
  d.fragmentSize = 1 << sizeLog;
  d.fragments = count;
  Request(d, "SETFRAGMENT", *arg, (count << 16) | sizeLog);
}

}  // namespace

int SoundDevice::Open(int flags) {
  if (FindFault("dsp-absent")) {
    errno = ENOENT;
    return -1;
  }
  int fd = ::open("/dev/null", (flags & O_ACCMODE) | O_CLOEXEC);
  if (fd < 0) return -1;
  Dsp& d = State();
  std::lock_guard<std::timed_mutex> hold(d.lock);
  d.fill = 0;
  d.playing = false;
  d.clock = Now();
  const Config& config = CurrentConfig();
  if (!d.heard.Start(config.wavPath, config.play, config.speed))
    Log("wav", "\"error\":" + JsonString("cannot create " + config.wavPath));
  Log("dsp_open");
  return fd;
}

void SoundDevice::Closed(int) {
  Dsp& d = State();
  {
    std::lock_guard<std::timed_mutex> hold(d.lock);
    d.heard.EndOfSound();
  }
  Log("dsp_close");
}

ssize_t SoundDevice::Write(int, const void* buf, size_t count) {
  Dsp& d = State();
  std::unique_lock<std::timed_mutex> hold(d.lock);
  const auto* values = static_cast<const int16_t*>(buf);
  size_t total = count / 2;  // whole 16-bit values only
  if (d.writeFault && d.writeFault(values, total)) {
    errno = EIO;
    return -1;
  }
  size_t done = 0;
  while (done < total) {
    // One reading of the clock per step: a piece is stamped with the moment the buffer's fill
    // was worked out for, or a slow host makes the device seem to take more than it holds.
    const int64_t now = Now();
    Drain(d, now);
    NoteUnderrun(d, now);  // a blocked write may wake late, after the buffer ran dry
    size_t free = static_cast<size_t>(std::max(0.0, Capacity(d) - d.fill)) / 2;
    if (free == 0) {
      // Blocked like the real device: until a fragment (or what is left) has played.
      double want = std::min<double>(d.fragmentSize, static_cast<double>((total - done) * 2));
      int64_t wait = WaitFor(d, d.fill + want - Capacity(d));
      hold.unlock();
      sys::Sleep(static_cast<unsigned>(wait));
      hold.lock();
      continue;
    }
    size_t n = std::min(free, total - done);
    Accept(d, values + done, n, now);
    done += n;
  }
  return static_cast<ssize_t>(total * 2);
}

int SoundDevice::Ioctl(int, unsigned long request, void* arg) {
  Dsp& d = State();
  std::unique_lock<std::timed_mutex> hold(d.lock);
  int* value = static_cast<int*>(arg);
  switch (request) {
    case oss::SNDCTL_DSP_SYNC:
      Sync(hold, d);
      return 0;
    case oss::SNDCTL_DSP_SETFRAGMENT:
      SetFragment(d, value);
      return 0;
    case oss::SNDCTL_DSP_SETFMT: {
      int asked = *value;
      *value = d.format;  // 16-bit little-endian is all this device plays
      Request(d, "SETFMT", asked, *value);
      return 0;
    }
    case oss::SNDCTL_DSP_CHANNELS: {
      int asked = *value;
      int channels = std::clamp(asked, 1, 2);
      d.channels = channels;
      *value = d.channels;
      Request(d, "CHANNELS", asked, d.channels);
      return 0;
    }
    case oss::SNDCTL_DSP_SPEED: {
      int asked = *value;
      int rate = std::clamp(asked, oss::kLowestRate, oss::kHighestRate);
      if (rate != d.rate) d.heard.EndOfSound();
      d.rate = rate;
      *value = d.rate;
      Request(d, "SPEED", asked, d.rate);
      return 0;
    }
    case oss::SNDCTL_DSP_GETBLKSIZE:
      *value = d.fragmentSize;
      return 0;
    case oss::SNDCTL_DSP_GETOSPACE:
      return GetOutputSpace(d, static_cast<oss::AudioBufInfo*>(arg));
    default:
      errno = EINVAL;
      return -1;
  }
}

namespace {
constexpr auto kHoldWait = std::chrono::seconds(1);
bool gHeld = false;  // only the thread that ends the process holds
}  // namespace

// An output thread parked by a fault in the middle of a write keeps the lock: the process
// still ends, after a while.
void HoldSoundDevice() {
  // Polled with try_lock: the thread sanitizer does not see a timed lock taken.
  const auto giveUp = std::chrono::steady_clock::now() + kHoldWait;
  while (!(gHeld = State().lock.try_lock()) && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (gHeld) State().heard.EndOfSound();
}
void ReleaseSoundDevice() {
  if (gHeld) State().lock.unlock();
  gHeld = false;
}

void StartDspCapture() {
  Dsp& d = State();
  std::lock_guard<std::timed_mutex> hold(d.lock);
  d.capture = DspCapture();
  d.capturing = true;
}

DspCapture DspCaptured() {
  Dsp& d = State();
  std::lock_guard<std::timed_mutex> hold(d.lock);
  DspCapture c = d.capture;
  c.heardMicros = d.heard.HeardMicros();
  return c;
}

void SetDspWriteFault(std::function<bool(const int16_t*, size_t)> fails) {
  Dsp& d = State();
  std::lock_guard<std::timed_mutex> hold(d.lock);
  d.writeFault = std::move(fails);
}

}  // namespace sim
