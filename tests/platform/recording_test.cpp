// The recording of what the device played, through the listener's own interface: sounds at the
// device's rates and channel counts, underruns, into one 44100 Hz stereo WAV file.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "platform/sim/listener.h"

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
  std::vector<double> left;  // the WAV file's left channel
  std::vector<double> right;
};

Recording Record(const std::vector<Piece>& pieces, double hz, double amplitude, double phase = 0) {
  const std::string wav = testsupport::MakeTestFolder("recording") + "/heard.wav";
  {
    sim::Listener listener;
    EXPECT_TRUE(listener.Start(wav, false, 1));
    double t = 0;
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
        for (int c = 0; c < piece.channels; ++c) values.push_back(static_cast<int16_t>(std::lround(x)));
      }
      // In writes of a few hundred values, as the device takes them.
      for (size_t at = 0; at < values.size(); at += 734)
        listener.Played(values.data() + at, std::min<size_t>(734, values.size() - at), piece.rate,
                        piece.channels);
      t += static_cast<double>(frames) / piece.rate;
    }
    listener.EndOfSound();
  }
  const std::string bytes = testsupport::ReadFile(wav);
  Recording r;
  for (size_t at = 44; at + 4 <= bytes.size(); at += 4) {
    int16_t pair[2];
    std::memcpy(pair, bytes.data() + at, 4);
    r.left.push_back(pair[0]);
    r.right.push_back(pair[1]);
  }
  return r;
}

// The device's tone where it played, at the recording's frame times; 0 in the gaps.
// `nearEdge` marks the frames within a few milliseconds of where the device itself started or
// stopped a sound, where a band-limited recording rings.
std::vector<double> Expected(const std::vector<Piece>& pieces, double hz, double amplitude,
                             std::vector<bool>* nearEdge) {
  std::vector<double> x;
  std::vector<long> edges = {0};
  double t = 0;
  for (const Piece& piece : pieces) {
    long frames = std::lround(piece.seconds * 44100);
    if (piece.channels == 0) edges.insert(edges.end(), {static_cast<long>(x.size()), static_cast<long>(x.size()) + frames});
    for (long k = 0; k < frames; ++k)
      x.push_back(piece.channels == 0 ? 0 : amplitude * std::sin(2 * kPi * hz * (t + k / 44100.0)));
    t += piece.seconds;
  }
  edges.push_back(static_cast<long>(x.size()));
  constexpr long kEdgeFrames = 44100 * 5 / 1000;
  nearEdge->assign(x.size(), false);
  for (long edge : edges)
    for (long k = std::max(0L, edge - kEdgeFrames); k < std::min<long>(x.size(), edge + kEdgeFrames); ++k)
      (*nearEdge)[k] = true;
  return x;
}

// A tone the device plays on across a change of channels, an underrun and changes of rate is
// the same tone in the recording, on the device's clock: a converter restarted at such a point
// clicks there (its filter rings out and starts again from nothing) and shifts what follows.
TEST(Recording, ToneStaysWholeAcrossUnderrunsAndFormatChanges) {
  const std::vector<Piece> pieces = {{22050, 1, 0.2}, {22050, 2, 0.2}, {0, 0, 0.04},
                                     {22050, 2, 0.2}, {22050, 1, 0.2}};
  constexpr double kHz = 1000, kAmplitude = 16000;
  std::vector<bool> nearEdge;
  std::vector<double> expected = Expected(pieces, kHz, kAmplitude, &nearEdge);
  Recording r = Record(pieces, kHz, kAmplitude);
  ASSERT_NEAR(static_cast<double>(r.left.size()), static_cast<double>(expected.size()), 2)
      << "the device's time, no more";
  // Linear interpolation of a 1 kHz tone at 22050 Hz is off by about 1 % of the tone.
  const double tolerance = sim::RateConverter::BandLimited() ? 0.002 * kAmplitude : 0.03 * kAmplitude;
  double worst = 0;
  size_t worstAt = 0;
  for (size_t k = 0; k < std::min(expected.size(), r.left.size()); ++k) {
    if (nearEdge[k]) continue;
    double error = std::max(std::fabs(r.left[k] - expected[k]), std::fabs(r.right[k] - expected[k]));
    if (error > worst) worst = error, worstAt = k;
  }
  EXPECT_LE(worst, tolerance) << "at " << worstAt * 1000.0 / 44100 << " ms";
}

}  // namespace
