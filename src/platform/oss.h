// The OSS sound and mixer requests the program makes, by number, as the device's kernel
// knows them. Shared by the audio output and the simulated sound device.
#pragma once

namespace oss {

constexpr unsigned long SNDCTL_DSP_SYNC = 0x5001;
constexpr unsigned long SNDCTL_DSP_SPEED = 0xC0045002;
constexpr unsigned long SNDCTL_DSP_GETBLKSIZE = 0xC0045004;
constexpr unsigned long SNDCTL_DSP_SETFMT = 0xC0045005;
constexpr unsigned long SNDCTL_DSP_CHANNELS = 0xC0045006;
constexpr unsigned long SNDCTL_DSP_SETFRAGMENT = 0xC004500A;
constexpr unsigned long SNDCTL_DSP_GETOSPACE = 0x8010500C;

constexpr int AFMT_S16_LE = 0x10;

// The sample rates the device's sound driver takes; a request outside is clamped to them.
constexpr int kLowestRate = 4000;
constexpr int kHighestRate = 48000;

// The answer to SNDCTL_DSP_GETOSPACE.
struct AudioBufInfo {
  int fragments;   // whole free fragments
  int fragstotal;
  int fragsize;    // bytes
  int bytes;       // free bytes
};

constexpr unsigned long MIXER_WRITE_VOLUME = 0xC0044D00;
constexpr unsigned long MIXER_WRITE_TREBLE = 0xC0044D02;
constexpr unsigned long MIXER_WRITE_PCM = 0xC0044D04;
constexpr unsigned long MIXER_WRITE_CD = 0xC0044D08;

}  // namespace oss
