// The wave generator: a fixed number of 16-bit mono samples of a square wave, a triangle,
// noise or a constant level, block by block (the key click, spoken pauses).
#pragma once

#include "audio/sample_block.h"

constexpr int WAVE_SQUARE = 1;
constexpr int WAVE_SINE = 2;  // not generated: silence
constexpr int WAVE_TRIANGLE = 3;
constexpr int WAVE_NOISE = 4;
constexpr int WAVE_CONSTANT = 5;

struct WaveGenerator {
  int type;
  int amplitude;     // the given value, times 128 for every type but the constant
  int totalSamples;
  int halfPeriod;    // samples
  int position;      // samples produced so far
};

WaveGenerator* NewGenWave(int type, int amplitude, int SamplePerPeriode, int TotalSample);
// The next at most maxBytes / 2 samples; null once all are produced.
SampleBlock* GenWave(int maxBytes, WaveGenerator* generator);
void FreeGenWave(WaveGenerator* generator);
