// The mixer: one user volume drives the PCM, CD and master levels; the tone is the treble.
#include "audio/mixer.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/oss.h"
#include "platform/sys.h"

namespace {

constexpr int kLowest = 55;
constexpr int kHighest = 100;
constexpr int kStep = 5;

int gMixer = -1;
int gVolume = 0;

// OSS levels: left in bits 0-7, right in bits 8-15.
int BothSides(int level) { return level | (level << 8); }

void WriteLevel(unsigned long request, int level) {
  int value = BothSides(level);
  sys::Ioctl(gMixer, request, &value);
}

}  // namespace

void InitMixer(int volume, int tone) {
  gMixer = sys::Open("/dev/mixer", O_RDWR);
  if (gMixer < 0) {
    console::Printf("/dev/mixer: %s\n", std::strerror(errno));
    return;
  }
  gVolume = volume;
  ApplyVolume();
  SetTone(tone);
  console::Printf("\nTone: %d\n", tone);
}

void ApplyVolume() {
  int third = gVolume / 3;
  WriteLevel(oss::MIXER_WRITE_PCM, third + 50);
  WriteLevel(oss::MIXER_WRITE_CD, third + 30);
  WriteLevel(oss::MIXER_WRITE_VOLUME, gVolume);
}

void SetTone(int tone) {
  int treble = tone * 10;  // a plain int: the right-side byte stays 0
  if (sys::Ioctl(gMixer, oss::MIXER_WRITE_TREBLE, &treble) == -1)
    console::Printf("Ioctl Mixer Tone: %s\n", std::strerror(errno));
}

bool RaiseVolume() {
  if (gVolume >= kHighest) return false;
  int old = gVolume;
  gVolume = old + kStep;
  console::Printf("\nVolume = %d (%d)\n", gVolume, (old - 50) / 5 + 1);
  ApplyVolume();
  return true;
}

bool LowerVolume() {
  if (gVolume <= kLowest) return false;
  int old = gVolume;
  gVolume = old - kStep;
  console::Printf("\nVolume = %d (%d)\n", gVolume, (old - 60) / 5 + 1);
  ApplyVolume();
  return true;
}
