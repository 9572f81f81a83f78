// The wave generator: the key click's square wave, pauses, and the cases that yield nothing.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sources/wave.h"

namespace {

// Generates short waves and compares their samples and block sizes with values worked out from
// type, amplitude, period and total. Drain calls GenWave until it returns null and keeps the
// blocks apart, so tests can check both the cutting and the content; the generator stays with the
// test, which frees it. The block limit is in bytes, so the default of 512 means 256 samples. The
// last tests capture standard output around the calls, because unsupported types and bad sizes
// also print a line.
std::vector<std::vector<int16_t>> Drain(WaveGenerator* g, int maxBytes = 512) {
  std::vector<std::vector<int16_t>> blocks;
  while (SampleBlock* block = GenWave(maxBytes, g)) {
    blocks.emplace_back(block->Samples(), block->Samples() + block->length / 2);
    FreeSampleBlock(block);
  }
  return blocks;
}

TEST(GenWave, KeyClickIsTwoBlocksOfASquareWaveStartingLow) {
  // Amplitude 20 is scaled by 128 to 2560, and a period of 66 gives half periods of 33 samples.
  // The 512 samples fill two blocks of 256.
  WaveGenerator* click = NewGenWave(WAVE_SQUARE, 20, 66, 512);
  auto blocks = Drain(click);
  FreeGenWave(click);
  ASSERT_EQ(blocks.size(), 2u);
  std::vector<int16_t> all = blocks[0];
  all.insert(all.end(), blocks[1].begin(), blocks[1].end());
  ASSERT_EQ(all.size(), 512u);
  for (size_t i = 0; i < all.size(); ++i)
    ASSERT_EQ(all[i], (i / 33) % 2 ? 2560 : -2560) << "sample " << i;
}

TEST(GenWave, PauseIsZerosInBlocksOf256AndAShorterLast) {
  WaveGenerator* pause = NewGenWave(WAVE_CONSTANT, 0, 2, 5512);
  auto blocks = Drain(pause);
  FreeGenWave(pause);
  // 21 full blocks hold 5376 of the 5512 samples, and the 22nd holds the other 136.
  ASSERT_EQ(blocks.size(), 22u);
  for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i].size(), 256u);
  EXPECT_EQ(blocks.back().size(), 5512u - 21 * 256);
  for (const auto& block : blocks)
    for (int16_t v : block) ASSERT_EQ(v, 0);
}

TEST(GenWave, ConstantKeepsTheAmplitudeAndOthersScaleIt) {
  WaveGenerator* level = NewGenWave(WAVE_CONSTANT, -300, 2, 3);
  // A constant wave takes its amplitude as the sample value, unscaled, while the square below
  // turns 3 into 3 * 128 = 384.
  EXPECT_EQ(level->amplitude, -300);
  EXPECT_EQ(Drain(level), (std::vector<std::vector<int16_t>>{{-300, -300, -300}}));
  FreeGenWave(level);
  // A total of 0 is enough here, as the test reads the fields and generates nothing.
  WaveGenerator* square = NewGenWave(WAVE_SQUARE, 3, 4, 0);
  EXPECT_EQ(square->amplitude, 384);
  EXPECT_EQ(square->halfPeriod, 2);
  FreeGenWave(square);
}

TEST(GenWave, TriangleRisesFromMinusAThenFalls) {
  WaveGenerator* triangle = NewGenWave(WAVE_TRIANGLE, 1, 8, 8);  // A 128, half period 4, slope 64
  // The rise covers 2 * 128 in 4 samples, so it moves by 64. The peak of 128 opens the second
  // half, and the fall ends at -64, one step before the next period's -128.
  EXPECT_EQ(Drain(triangle),
            (std::vector<std::vector<int16_t>>{{-128, -64, 0, 64, 128, 64, 0, -64}}));
  FreeGenWave(triangle);
}

TEST(GenWave, NoiseStaysWithinTheAmplitudeAndZeroAmplitudeIsSilence) {
  WaveGenerator* noise = NewGenWave(WAVE_NOISE, 10, 2, 2000);
  auto blocks = Drain(noise);
  FreeGenWave(noise);
  int lowest = 0, highest = 0;
  size_t total = 0;
  for (const auto& block : blocks)
    for (int16_t v : block) {
      lowest = std::min<int>(lowest, v);
      highest = std::max<int>(highest, v);
      ++total;
    }
  EXPECT_EQ(total, 2000u);
  // The scaled amplitude is 10 * 128 = 1280; the bound leaves room for one more.
  EXPECT_GE(lowest, -1281);
  EXPECT_LE(highest, 1281);
  EXPECT_LT(lowest, -600);  // spread over the range, not stuck near 0
  EXPECT_GT(highest, 600);

  WaveGenerator* quiet = NewGenWave(WAVE_NOISE, 0, 2, 300);
  for (const auto& block : Drain(quiet))
    for (int16_t v : block) ASSERT_EQ(v, 0);
  FreeGenWave(quiet);
}

TEST(GenWave, UnbuiltTypesPrintTheirLineAndGiveSilenceThatEnds) {
  struct Case {
    int type;
    std::string line;
  };
  for (const Case& c : {Case{WAVE_SINE, "\nOnde sinusoidale (pas implemente)\n"},
                        Case{9, "Warning type d'onde non valide\n"}}) {
    WaveGenerator* g = NewGenWave(c.type, 5, 10, 300);
    // Capture starts after the generator is made, so the text compared comes from the GenWave
    // calls.
    testing::internal::CaptureStdout();
    auto blocks = Drain(g);
    std::string out = testing::internal::GetCapturedStdout();
    FreeGenWave(g);
    // The 300 samples of silence still come in blocks, 256 and then 44, so a caller's loop ends as
    // with a supported type.
    ASSERT_EQ(blocks.size(), 2u) << c.type;
    EXPECT_EQ(blocks[1].size(), 44u);
    for (const auto& block : blocks)
      for (int16_t v : block) ASSERT_EQ(v, 0);
    // The line is printed once for each of the two blocks, and the final call that returns null
    // prints nothing.
    EXPECT_EQ(out, c.line + c.line);
  }
}

TEST(GenWave, YieldsNothingForZeroOrNegativeTotalsAndShortPeriods) {
  struct Case {
    int period, total;
    std::string out;
  };
  const std::string error = "Erreur SamplePerPeriode ou TotalSample = 0\n";
  // A total of 0 and a period of 1 print the error; a negative total ends the wave without a word.
  for (const Case& c : {Case{2, 0, error}, Case{1, 100, error}, Case{2, -5, ""}}) {
    WaveGenerator* g = NewGenWave(WAVE_CONSTANT, 0, c.period, c.total);
    testing::internal::CaptureStdout();
    EXPECT_EQ(GenWave(512, g), nullptr);
    // Asking again gives null and the same output again, so the expected text is doubled.
    EXPECT_EQ(GenWave(512, g), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out + c.out) << c.period << " " << c.total;
    FreeGenWave(g);
  }
  EXPECT_EQ(GenWave(512, nullptr), nullptr);
}

}  // namespace
