// The recording of what the device played, through the listener's own interface: sounds at the
// device's rates and channel counts, underruns, into one 44100 Hz stereo WAV file.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "platform/sim/listener.h"
#include "recorded_sound.h"

namespace {

const double kPi = std::acos(-1.0);

// The device's output in device time: pieces of one tone at the rate and channel count of the
// moment, and gaps where it ran dry.
struct Piece {
  int rate;
  int channels;  // 0: the device ran dry for `seconds`
  double seconds;
};

struct Recording {
  std::vector<double> left;  // the WAV file's channels, in 16-bit units
  std::vector<double> right;
  size_t start = 0;  // the frame where the device's first value plays (after the filter's lead)
};

Recording Record(const std::vector<Piece>& pieces, double hz, double amplitude, double phase = 0) {
  const std::string wav = testsupport::MakeTestFolder("recording") + "/heard.wav";
  double t = 0;
  int64_t heardMicros = 0;
  {
    sim::Listener listener;
    EXPECT_TRUE(listener.Start(wav, false, 1));
    for (const Piece& piece : pieces) {
      if (piece.channels == 0) {
        listener.RanDry(static_cast<int64_t>(std::lround(piece.seconds * 1e6)));
        t += piece.seconds;
        continue;
      }
      const long frames = std::lround(piece.seconds * piece.rate);
      std::vector<int16_t> values;
      for (long n = 0; n < frames; ++n) {
        double x =
            amplitude * std::sin(2 * kPi * hz * (t + static_cast<double>(n) / piece.rate) + phase);
        for (int c = 0; c < piece.channels; ++c)
          values.push_back(static_cast<int16_t>(std::lround(x)));
      }
      // In writes of a few hundred values, as the device takes them.
      for (size_t at = 0; at < values.size(); at += 734)
        listener.Played(values.data() + at, std::min<size_t>(734, values.size() - at), piece.rate,
                        piece.channels);
      t += static_cast<double>(frames) / piece.rate;
    }
    heardMicros = listener.HeardMicros();
    listener.EndOfSound();
  }
  testsupport::RecordedSound heard = testsupport::ReadRecording(wav);
  EXPECT_TRUE(heard.floatStereo44100);
  Recording r;
  r.left = heard.left;
  r.right = heard.right;
  // The listener's present after the last sound is the device's time played, after the lead.
  r.start = static_cast<size_t>(std::lround(heardMicros * 44100e-6 - t * 44100));
  return r;
}

// The device's tone where it played, at the recording's frame times; 0 in the gaps.
// `near` marks the frames within a few milliseconds of where the device itself started or
// stopped a sound or changed its rate: a band-limited recording rings there, each sound in its
// own band.

std::vector<double> Expected(const std::vector<Piece>& pieces, double hz, double amplitude,
                             double phase, std::vector<bool>* near) {
  std::vector<double> x;
  std::vector<long> edges = {0};
  double t = 0;
  int rate = 0;
  for (const Piece& piece : pieces) {
    long frames = std::lround(piece.seconds * 44100);
    const long here = static_cast<long>(x.size());
    if (piece.channels == 0) {
      edges.insert(edges.end(), {here, here + frames});
    } else {
      if (rate != 0 && piece.rate != rate) edges.push_back(here);
      rate = piece.rate;
    }
    for (long k = 0; k < frames; ++k)
      x.push_back(
          piece.channels == 0 ? 0 : amplitude * std::sin(2 * kPi * hz * (t + k / 44100.0) + phase));
    t += piece.seconds;
  }
  edges.push_back(static_cast<long>(x.size()));
  constexpr long kEdgeFrames = 44100 * 5 / 1000;
  near->assign(x.size(), false);
  for (long edge : edges)
    for (long k = std::max(0L, edge - kEdgeFrames);
         k < std::min<long>(x.size(), edge + kEdgeFrames); ++k)
      (*near)[k] = true;
  return x;
}

// A tone the device plays on across a change of channels, an underrun and changes of rate is
// the same tone in the recording, on the device's clock: a converter restarted at such a point
// clicks there (its filter rings out and starts again from nothing) and shifts what follows.
TEST(Recording, ToneStaysWholeAcrossUnderrunsAndFormatChanges) {
  const std::vector<Piece> pieces = {{22050, 1, 0.2}, {22050, 2, 0.2}, {0, 0, 0.04},
                                     {22050, 2, 0.2}, {32000, 2, 0.2}, {24000, 1, 0.2}};
  // Each change falls on a peak of the tone, where a cut is loudest.
  const double kHz = 1000, kAmplitude = 16000, kPhase = kPi / 2;
  constexpr size_t kLongestRing = 44100 * 3 / 10;
  std::vector<bool> near;
  std::vector<double> expected = Expected(pieces, kHz, kAmplitude, kPhase, &near);
  Recording r = Record(pieces, kHz, kAmplitude, kPhase);
  EXPECT_LT(r.start, kLongestRing) << "the lead before the first sound";
  ASSERT_GE(r.left.size(), r.start + expected.size()) << "the device's time, all of it";
  EXPECT_LE(r.left.size(), r.start + expected.size() + kLongestRing)
      << "and no more than the last sound's ringing after it";
  // Linear interpolation of a 1 kHz tone at 22050 Hz is off by about 1 % of the tone.
  const double tolerance =
      sim::RateConverter::BandLimited() ? 0.002 * kAmplitude : 0.03 * kAmplitude;
  double worst = 0;
  size_t worstAt = 0;
  for (size_t k = 0; k < expected.size(); ++k) {
    if (near[k]) continue;
    const size_t at = r.start + k;
    double error =
        std::max(std::fabs(r.left[at] - expected[k]), std::fabs(r.right[at] - expected[k]));
    if (error > worst) worst = error, worstAt = k;
  }
  EXPECT_LE(worst, tolerance) << "at " << worstAt * 1000.0 / 44100 << " ms";
}

#ifdef UPDATER_BAND_LIMITED_RECORDING
// Power spectrum of `x` (zero-padded to a power of two) by an iterative radix-2 FFT.
std::vector<double> PowerSpectrum(const std::vector<double>& x, size_t* size) {
  size_t n = 1;
  while (n < x.size()) n *= 2;
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < x.size(); ++i) a[i] = x[i];
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len *= 2) {
    std::complex<double> w = std::polar(1.0, -2 * kPi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  std::vector<double> power(n / 2 + 1);
  for (size_t i = 0; i < power.size(); ++i) power[i] = std::norm(a[i]);
  *size = n;
  return power;
}

// A 3 kHz prompt at 22050 Hz, near full scale, that starts and stops at its peak, then again at
// another rate: above 12 kHz the recording holds nothing louder than 50 dB under the whole of
// it, onset and end included. A filter started from nothing at the onset, or inter-sample peaks
// clipped at full scale, spread over the whole band. (Linear interpolation, in builds without
// the band-limited resampler, leaves the tone's images some 20 dB down.)
TEST(Recording, FullScaleToneLeavesNothingAboveItsBand) {
  const std::vector<Piece> pieces = {{22050, 1, 0.3}, {24000, 1, 0.3}};
  Recording r = Record(pieces, 3000, 32700, kPi / 2);
  size_t n = 0;
  std::vector<double> power = PowerSpectrum(r.left, &n);
  double whole = 0, above = 0;
  for (size_t i = 0; i < power.size(); ++i) {
    whole += power[i];
    if (static_cast<double>(i) * 44100 / static_cast<double>(n) > 12000) above += power[i];
  }
  double db = 10 * std::log10(std::max(above, 1e-30) / whole);
  std::printf("above 12 kHz: %.1f dB of the whole recording\n", db);
  EXPECT_LE(db, -50);
  double peak = 0;
  for (double v : r.left) peak = std::max(peak, std::fabs(v));
  std::printf("peak %.0f (full scale 32768)\n", peak);
  EXPECT_GT(peak, 32768) << "the peaks between the device's samples, above full scale, kept";
}
#endif

}  // namespace
