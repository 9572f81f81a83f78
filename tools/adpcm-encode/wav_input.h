// Reading 16-bit PCM WAV files (any rate, mono or stereo) as mono samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavSound {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> mono;  // stereo is averaged
};

// False with a reason a person can act on: not a WAV file, not 16-bit PCM, no samples.
bool ReadWav(const std::string& path, WavSound* sound, std::string* error);
