// The simulated sound device (/dev/dsp) and mixer (/dev/mixer).
//
// The sound device buffers what is written in its fragments and drains it at the configured
// rate on the simulated clock, so a write blocks while the buffer is full and a sync waits
// until it has played out. Configuration requests, and underruns with their length, go to
// the device log; what plays goes to the WAV file of the configuration. Faults:
//   dsp-absent     "/dev/dsp" cannot be opened (ENOENT)
//   mixer-absent   "/dev/mixer" cannot be opened (ENOENT)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/device_models.h"

namespace sim {

class SoundDevice : public DeviceModel {
 public:
  int Open(int flags) override;
  ssize_t Write(int fd, const void* buf, size_t count) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void Closed(int fd) override;
};

class Mixer : public DeviceModel {
 public:
  int Open(int flags) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
};

// Waits for a write in progress and holds further ones, so that the process can end or be
// replaced without leaving the WAV file's header behind its data.
void HoldSoundDevice();
void ReleaseSoundDevice();

// What the sound device was given, kept in the program's process for tests and benchmarks.
struct DspWrite {
  int64_t acceptedAt;  // simulated micros
  int64_t playsAt;     // when its first value leaves the device
  size_t firstValue;   // index into DspCapture::values
  int rate;
  int channels;
};

struct DspCapture {
  std::vector<int16_t> values;         // everything written, as written
  std::vector<DspWrite> writes;        // one per piece the buffer took
  std::vector<std::string> requests;   // "SYNC", "SPEED 22050", ... in order
  int spaceRequests = 0;
  int underruns = 0;
  int64_t heardMicros = 0;  // where the device's present is in the recording
};

// Starts (or restarts) recording; nothing is kept until then.
void StartDspCapture();
DspCapture DspCaptured();
// Makes a write fail with EIO when `fails` says so for the values it would write.
void SetDspWriteFault(std::function<bool(const int16_t* values, size_t count)> fails);

}  // namespace sim
