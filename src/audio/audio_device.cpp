// The OSS sound device: opened once, re-configured only when the rate or the channel count
// actually changes (each change drains the device).
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "platform/console.h"
#include "platform/oss.h"
#include "platform/sys.h"

namespace {

constexpr int kFragments = 0x80009;  // at most 8 fragments of 2^9 bytes

int gDevice = -1;
int gAppliedChannels = 0;
int gAppliedRate = 0;
int gBlockSize = 512;

bool OpenDevice() {
  gDevice = sys::Open("/dev/dsp", O_WRONLY);
  if (gDevice < 0) {
    console::Perror("open(\"/dev/dsp\")");
    return false;
  }
  int fragments = kFragments;
  if (sys::Ioctl(gDevice, oss::SNDCTL_DSP_SETFRAGMENT, &fragments) == -1)
    console::Printf("SNDCTL_DSP_SETFRAGMENT: %s\n", std::strerror(errno));
  return true;
}

bool SetSampleFormat() {
  int format = oss::AFMT_S16_LE;
  if (sys::Ioctl(gDevice, oss::SNDCTL_DSP_SETFMT, &format) == -1) {
    console::Perror("SNDCTL_DSP_SETFMT");
    return false;
  }
  if (format != oss::AFMT_S16_LE)
    console::Errorf("SNDCTL_DSP_SETFMT: unable to set AFMT_S16_LE\n");
  return true;
}

bool SetChannelsAndRate(int channels, int rate) {
  if (sys::Ioctl(gDevice, oss::SNDCTL_DSP_CHANNELS, &channels) == -1) {
    console::Perror("SNDCTL_DSP_STEREO");
    return false;
  }
  if (sys::Ioctl(gDevice, oss::SNDCTL_DSP_SPEED, &rate) == -1) {
    console::Perror("SNDCTL_DSP_SPEED");
    return false;
  }
  return true;
}

void ReadBlockSize() {
  int size = 0;
  if (sys::Ioctl(gDevice, oss::SNDCTL_DSP_GETBLKSIZE, &size) == -1) {
    console::Printf("SNDCTL_DSP_GETBLKSIZE: %s\n", std::strerror(errno));
    size = 512;
  }
  // An empty silence block would leave the idle output thread spinning.
  gBlockSize = size > 0 ? size : 512;
}

}  // namespace

int SetAudioFormat(int channels, int rate) {
  if (gDevice >= 0 && channels == gAppliedChannels && rate == gAppliedRate) return 0;
  // Recorded first, so that a failing request is not retried with the same values.
  gAppliedChannels = channels;
  gAppliedRate = rate;
  if (gDevice < 0 && !OpenDevice()) return -1;
  sys::Ioctl(gDevice, oss::SNDCTL_DSP_SYNC, 0L);  // lets the device play out what it holds
  if (!SetSampleFormat() || !SetChannelsAndRate(channels, rate)) return -1;
  ReadBlockSize();
  return 0;
}

int DeviceBlockSize() { return gBlockSize; }

int DeviceOutputSpace() {
  oss::AudioBufInfo info{};
  if (sys::Ioctl(gDevice, oss::SNDCTL_DSP_GETOSPACE, &info) == -1 || info.bytes <= 0)
    return gBlockSize;
  return info.bytes;
}

long WriteToDevice(const int16_t* values, int count) {
  return sys::Write(gDevice, values, static_cast<size_t>(count) * 2);
}

void CloseAudioDevice() {
  if (gDevice >= 0) sys::Close(gDevice);
  gDevice = -1;
}
