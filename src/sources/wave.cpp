/*
 * Generates a sound of fixed length in blocks. NewGenWave fixes the shape, scaled amplitude and
 * half period; GenWave sizes each block and hands it to the fill function for the type. Each fill
 * function advances the shared position by the samples it makes, which keeps the waveform
 * continuous across blocks and brings the sound to its end.
 */
#include "platform/console.h"
#include "sources/wave.h"

#include <cstdio>
#include <new>

#include "platform/sys.h"

namespace {

// Keeps the low 16 bits, so a value out of range wraps instead of being clamped: 32768 becomes
// -32768.
int16_t Low16(int value) { return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF)); }

void FillSquare(WaveGenerator* g, int16_t* out, int count) {
  int a = g->amplitude & 0xFFFF;
  for (int i = 0; i < count; ++i, ++g->position) {
    int q = g->position / g->halfPeriod;
    out[i] = Low16(q % 2 ? a : -a);  // a negative half period first
  }
}

void FillTriangle(WaveGenerator* g, int16_t* out, int count) {
  int a = g->amplitude & 0xFFFF;
  // With amplitude 12800 and half period 50 the slope is 512: the rise starts at -12800, crosses 0
  // at r = 25 and reaches 12288 at r = 49, then the fall starts at 12800.
  int slope = (g->amplitude / g->halfPeriod) * 2;
  for (int i = 0; i < count; ++i, ++g->position) {
    int q = g->position / g->halfPeriod;
    int r = g->position % g->halfPeriod;
    out[i] = Low16(q % 2 ? a - slope * r : slope * r - a);
  }
}

void FillNoise(WaveGenerator* g, int16_t* out, int count) {
  g->position += count;
  constexpr int kM = (1 << 30) - 1;
  // A zero amplitude would divide by zero; its natural sound is silence.
  int divisor = g->amplitude != 0 ? kM / g->amplitude : 0;
  // Subtracting kM centres the random value around zero. At amplitude 12800 the divisor is 83886,
  // so a Rand() of 0 gives -12800.
  for (int i = 0; i < count; ++i)
    out[i] = divisor != 0 ? Low16((sys::Rand() - kM) / divisor) : 0;
}

void FillConstant(WaveGenerator* g, int16_t* out, int count) {
  // The level doesn't depend on the position, but GenWave needs it to find the end.
  g->position += count;
  for (int i = 0; i < count; ++i) out[i] = Low16(g->amplitude);
}

// Nothing is generated for these; silence keeps a caller's drain loop finite.
void FillSilence(WaveGenerator* g, int16_t* out, int count) {
  g->position += count;
  for (int i = 0; i < count; ++i) out[i] = 0;
}

}  // namespace

WaveGenerator* NewGenWave(int type, int amplitude, int SamplePerPeriode, int TotalSample) {
  auto* g = new (std::nothrow) WaveGenerator{type, type == WAVE_CONSTANT ? amplitude : amplitude * 128,
                                             TotalSample, SamplePerPeriode / 2, 0};
  if (g == nullptr) console::Errorf("NewGenWave(): out of memory\n");
  return g;
}

void FreeGenWave(WaveGenerator* generator) { delete generator; }

SampleBlock* GenWave(int maxBytes, WaveGenerator* generator) {
  if (generator == nullptr) return nullptr;
  // A SamplePerPeriode of 1 also ends up here, since halving it gives 0. The check holds for every
  // type and guards the divisions by halfPeriod in the square and triangle.
  if (generator->halfPeriod == 0 || generator->totalSamples == 0) {
    console::Printf("Erreur SamplePerPeriode ou TotalSample = 0\n");
    return nullptr;
  }
  if (generator->position >= generator->totalSamples) return nullptr;
  // Two bytes a sample: with maxBytes 512 and 1000 samples in total, the blocks hold 256, 256, 256
  // and 232.
  int count = maxBytes / 2;
  if (generator->position + count > generator->totalSamples)
    count = generator->totalSamples - generator->position;
  SampleBlock* block = NewSampleBlock(count * 2);
  if (block == nullptr) {
    console::Errorf("GenWave(): out of memory\n");
    return nullptr;
  }
  int16_t* out = block->Samples();
  switch (generator->type) {
    case WAVE_SQUARE: FillSquare(generator, out, count); break;
    case WAVE_TRIANGLE: FillTriangle(generator, out, count); break;
    case WAVE_NOISE: FillNoise(generator, out, count); break;
    case WAVE_CONSTANT: FillConstant(generator, out, count); break;
    case WAVE_SINE:
      console::Printf("\nOnde sinusoidale (pas implemente)\n");
      FillSilence(generator, out, count);
      break;
    default:
      console::Printf("Warning type d'onde non valide\n");
      FillSilence(generator, out, count);
  }
  return block;
}
