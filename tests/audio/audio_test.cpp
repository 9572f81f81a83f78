// The output thread against the simulated sound device: what reaches the device, in which
// format, and how the joins are smoothed.
#include <algorithm>
#include <thread>

#include "audio/audio.h"
#include "gtest/gtest.h"
#include "input/key_click.h"
#include "simulated_sound.h"

namespace {

using testsupport::BlockOf;
using testsupport::WaitForCapture;
using Values = std::vector<int16_t>;

constexpr int kRate = 22050;

Values Constant(size_t n, int16_t value) { return Values(n, value); }

Values Prefixed(int16_t first, size_t n, int16_t rest) {
  Values v(n, rest);
  v[0] = first;
  return v;
}

struct Queued {
  Values values;
  uint32_t flags;
};

// `count` copies of `values`, the first with `flags`, the rest without the start mark.
std::vector<Queued> Message(int count, const Values& values, uint32_t flags) {
  std::vector<Queued> blocks(count, Queued{values, flags & ~AUDIO_START});
  if (count > 0) blocks[0].flags = flags;
  return blocks;
}

std::vector<Queued> operator+(std::vector<Queued> a, const std::vector<Queued>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Queues `blocks` on queue 2: as many as it holds (20) together, the output thread held
// meanwhile so that no gap opens between them on a loaded host, and the rest from a thread of
// its own, which the caller joins.
std::thread Feed(std::vector<Queued> blocks) {
  const size_t together = std::min<size_t>(blocks.size(), 20);
  testsupport::QueueTogether([&] {
    for (size_t i = 0; i < together; ++i) QueueAudioBlock(BlockOf(blocks[i].values), blocks[i].flags, 2);
  });
  return std::thread([blocks = std::move(blocks), together] {
    for (size_t i = together; i < blocks.size(); ++i)
      QueueAudioBlock(BlockOf(blocks[i].values), blocks[i].flags, 2);
  });
}

size_t FirstIndex(const Values& v, size_t from, const std::function<bool(int16_t)>& is) {
  for (size_t i = from; i < v.size(); ++i)
    if (is(v[i])) return i;
  return v.size();
}

bool Contains(const sim::DspCapture& c, int16_t value) {
  return std::find(c.values.begin(), c.values.end(), value) != c.values.end();
}

// The format the device had when the value at `index` was written.
const sim::DspWrite& WriteOf(const sim::DspCapture& c, size_t index) {
  auto after = std::upper_bound(c.writes.begin(), c.writes.end(), index,
                                [](size_t i, const sim::DspWrite& w) { return i < w.firstValue; });
  return *(after - 1);
}

class OutputThread : public ::testing::Test {
 protected:
  void Start(double speed) {
    testsupport::ConfigureSimulatedSound(speed);
    ASSERT_EQ(InitAudio(), 0);
    ASSERT_TRUE(AudioOutputRunning());
  }
};

TEST_F(OutputThread, IdleDeviceGetsSilenceWhileTheThreadBlocksInWrite) {
  Start(4);
  auto c = WaitForCapture([](auto& c) { return c.values.size() >= 2 * kRate; });
  ASSERT_GE(c.values.size(), 2u * kRate);
  EXPECT_EQ(std::count(c.values.begin(), c.values.end(), 0), static_cast<long>(c.values.size()));
  // Never further ahead than what has played plus the device buffer (2048 values).
  const sim::DspWrite& last = c.writes.back();
  double played = static_cast<double>(last.acceptedAt - c.writes.front().acceptedAt) * kRate / 1e6;
  EXPECT_LE(static_cast<double>(last.firstValue), played + 2048 + 1);
  // One output-space question per piece of silence: waiting happens in write, not in a loop.
  EXPECT_LE(c.spaceRequests, static_cast<int>(c.writes.size()) + 2);
  for (size_t i = 1; i < c.writes.size(); ++i)
    ASSERT_LE(c.writes[i].firstValue - c.writes[i - 1].firstValue, 256u);
}

TEST_F(OutputThread, ClickInterruptsAMessageAtABlockBoundaryAndBothJoinsAreSmoothed) {
  Start(0.5);
  const int blocks = 40;
  std::thread producer = Feed(Message(blocks, Constant(256, 100), kRate | AUDIO_START));
  auto started = WaitForCapture([](auto& c) { return Contains(c, 100); });
  KeyClick();
  producer.join();
  size_t m = FirstIndex(started.values, 0, [](int16_t v) { return v != 0; });
  auto c = WaitForCapture([&](auto& c) { return c.values.size() >= m + blocks * 256 + 512 + 3000; });
  const Values& v = c.values;
  ASSERT_EQ(v[m], 1) << "the message ramps in from silence";
  size_t click = FirstIndex(v, m + 99, [](int16_t x) { return x != 100; });
  ASSERT_LT(click, m + 20 * 256) << "the click came after the message";
  EXPECT_EQ((click - m) % 256, 0u) << "a click waits for the block being written";
  EXPECT_EQ(v[click], 99);  // ramped from the message's 100 toward the click's -2560
  EXPECT_LE(std::abs(v[click + 512] - v[click + 511]), 1) << "ramped back into the message";
  // The message resumes and plays whole: its last value 100 comes 40 blocks plus the click
  // after its first, then the silence ramps down to zeros that stay zeros.
  size_t end = FirstIndex(v, click + 512 + 5000, [](int16_t x) { return x != 100; });
  EXPECT_EQ(end - m, blocks * 256u + 512);
  for (int k = 0; k < 99; ++k) ASSERT_EQ(v[end + k], 99 - k) << k;
  for (size_t i = end + 99; i < v.size(); ++i) ASSERT_EQ(v[i], 0) << i;
}

// Two presses in quick succession, as the key reader makes them: the second click waits for
// the first to be taken (the click queue holds one click) and both play whole, one after the
// other, before the message resumes. The clicks show in their edges: the square wave jumps
// every 33 values, and the second click starts low again where the first stopped high.
TEST_F(OutputThread, TwoQuickClicksPlayWholeOneAfterTheOther) {
  Start(0.25);  // a block plays for 46 ms: time for the second click to be queued
  const int blocks = 40;
  std::thread producer = Feed(Message(blocks, Constant(256, 100), kRate | AUDIO_START));
  auto started = WaitForCapture([](auto& c) { return Contains(c, 100); });
  std::thread([] {
    KeyClick();
    KeyClick();
  }).join();
  producer.join();
  size_t m = FirstIndex(started.values, 0, [](int16_t v) { return v != 0; });
  auto c = WaitForCapture([&](auto& c) { return c.values.size() >= m + blocks * 256 + 1024 + 1000; });
  const Values& v = c.values;
  size_t click = FirstIndex(v, m + 99, [](int16_t x) { return x != 100; });
  ASSERT_LT(click + 1024, v.size());
  std::vector<size_t> edges, expected;
  for (size_t i = click + 1; i < click + 1024 + 256; ++i)
    if (std::abs(v[i] - v[i - 1]) > 4000) edges.push_back(i - click);
  for (size_t start : {0, 512}) {
    if (start > 0) expected.push_back(start);
    for (size_t k = 33; k < 512; k += 33) expected.push_back(start + k);
  }
  EXPECT_EQ(edges, expected);
  // The ramp back into the message is over within 5000 values.
  size_t end = FirstIndex(v, click + 1024 + 5000, [](int16_t x) { return x != 100; });
  EXPECT_EQ(end - m, blocks * 256u + 1024) << "the message resumed whole after both clicks";
}

TEST_F(OutputThread, DeviceIsReconfiguredOncePerFormatChange) {
  Start(4);
  // Each sound starts where the last ended, so no ramp hides the values.
  Values firstStereo = Constant(512, 1000);
  firstStereo[0] = firstStereo[1] = 0;
  Feed(Message(1, firstStereo, 44100 | AUDIO_STEREO | AUDIO_START) +
       Message(2, Constant(512, 1000), 44100 | AUDIO_STEREO) +
       Message(3, Prefixed(1000, 256, 2000), kRate | AUDIO_START))
      .join();
  auto c = WaitForCapture([](auto& c) {
    auto at = std::find(c.values.begin(), c.values.end(), 2000);
    return at != c.values.end() && c.values.end() - at > 4000;
  });
  std::vector<std::string> expected = {
      "SETFRAGMENT 524297", "SYNC 0", "SETFMT 16", "CHANNELS 1", "SPEED 22050",
      "SYNC 0",             "SETFMT 16", "CHANNELS 2", "SPEED 44100",
      "SYNC 0",             "SETFMT 16", "CHANNELS 1", "SPEED 22050"};
  EXPECT_EQ(c.requests, expected);
  size_t stereo = FirstIndex(c.values, 0, [](int16_t x) { return x == 1000; });
  size_t mono = FirstIndex(c.values, 0, [](int16_t x) { return x == 2000; });
  EXPECT_EQ(WriteOf(c, stereo + 1000).rate, 44100);
  EXPECT_EQ(WriteOf(c, stereo + 1000).channels, 2);
  EXPECT_EQ(WriteOf(c, mono + 500).rate, kRate);
  EXPECT_EQ(WriteOf(c, mono + 500).channels, 1);
}

TEST_F(OutputThread, RateZeroKeepsTheRateTheQueueUsedLast) {
  Start(4);
  Feed({{Prefixed(0, 256, 3000), AUDIO_START},
        {Prefixed(3000, 256, 4000), 16000 | AUDIO_START},
        {Prefixed(4000, 256, 5000), 0}})
      .join();
  auto c = WaitForCapture([](auto& c) {
    return Contains(c, 5000) && c.values.size() > static_cast<size_t>(FirstIndex(c.values, 0, [](int16_t x) { return x == 5000; })) + 1000;
  });
  EXPECT_EQ(WriteOf(c, FirstIndex(c.values, 0, [](int16_t x) { return x == 3000; })).rate, kRate);
  EXPECT_EQ(WriteOf(c, FirstIndex(c.values, 0, [](int16_t x) { return x == 4000; })).rate, 16000);
  EXPECT_EQ(WriteOf(c, FirstIndex(c.values, 0, [](int16_t x) { return x == 5000; })).rate, 16000);
}

TEST_F(OutputThread, StartMarkOfAnEmptyBlockPassesToTheNextBlock) {
  Start(4);
  for (SampleBlock* empty : {NewSampleBlock(0), static_cast<SampleBlock*>(nullptr)}) {
    testsupport::QueueTogether([&] {
      QueueAudioBlock(BlockOf(Prefixed(0, 256, 100)), kRate | AUDIO_START, 2);
      QueueAudioBlock(empty, kRate | AUDIO_START, 2);
      QueueAudioBlock(BlockOf(Constant(256, 5000)), kRate, 2);
    });
    auto c = WaitForCapture([](auto& c) { return Contains(c, 356); });
    size_t a = FirstIndex(c.values, 0, [](int16_t x) { return x == 100; });
    ASSERT_LT(a + 255, c.values.size());
    EXPECT_EQ(c.values[a + 255], 101) << "the block after the empty one starts a new sound";
    WaitForCapture([](auto& c) { return c.values.back() == 0 && !Contains(c, 357); });
    sim::StartDspCapture();
  }
}

TEST_F(OutputThread, RampOf9999ValuesRunsAcrossBlocksAndSilence) {
  Start(1);  // the 20 blocks queued at once play for 0.23 s: time for the feeder to go on
  for (bool zerosFollow : {true, false}) {
    std::vector<Queued> blocks = Message(45, Constant(256, 10000), kRate | AUDIO_START);
    if (zerosFollow) blocks = blocks + Message(50, Constant(256, 0), kRate | AUDIO_START);
    Feed(blocks).join();
    auto c = WaitForCapture([](auto& c) {
      size_t at = FirstIndex(c.values, 0, [](int16_t x) { return x == 10000; });
      return at < c.values.size() && c.values.size() - at > 1520 + 9999 + 3000;
    });
    size_t m = FirstIndex(c.values, 0, [](int16_t x) { return x != 0; });
    for (int k = 0; k < 9999; ++k) ASSERT_EQ(c.values[m + k], k + 1) << "ramp in, value " << k;
    for (int k = 9999; k < 45 * 256; ++k) ASSERT_EQ(c.values[m + k], 10000) << k;
    size_t end = m + 45 * 256;
    for (int k = 0; k < 9999; ++k) ASSERT_EQ(c.values[end + k], 9999 - k) << "ramp out, value " << k;
    for (size_t i = end + 9999; i < c.values.size(); ++i) ASSERT_EQ(c.values[i], 0) << i;
    sim::StartDspCapture();
  }
}

TEST_F(OutputThread, ClippedRampEndsWhereTheLimitCutIt) {
  Start(4);
  Feed({{Prefixed(0, 256, 10000), kRate | AUDIO_START},
        {Prefixed(0, 256, 32767), kRate | AUDIO_START},
        {Constant(256, 0), kRate}})
      .join();
  auto c = WaitForCapture([](auto& c) { return Contains(c, 32767) && c.values.size() > 20000; });
  size_t b = FirstIndex(c.values, 0, [](int16_t x) { return x == 10000; }) + 255;
  EXPECT_EQ(c.values[b], 9999);
  for (int k = 1; k < 256; ++k) ASSERT_EQ(c.values[b + k], 32767) << k;
  for (int k = 256; k < 512; ++k) ASSERT_EQ(c.values[b + k], 0) << "no ramp left over, " << k;
}

TEST_F(OutputThread, WriteErrorAbandonsTheRestOfTheBlockOnly) {
  auto failed = std::make_shared<bool>(false);
  sim::SetDspWriteFault([failed](const int16_t* values, size_t) {
    if (*failed || values[0] != 1234) return false;
    return *failed = true;
  });
  testing::internal::CaptureStdout();
  Start(4);
  // Once the buffer is full, blocks go out in pieces of 256 values.
  WaitForCapture([](auto& c) { return c.values.size() >= 8192; });
  QueueAudioBlock(BlockOf(Prefixed(0, 1024, 1234)), kRate | AUDIO_START, 2);
  QueueAudioBlock(BlockOf(Prefixed(0, 256, 77)), kRate | AUDIO_START, 2);
  auto c = WaitForCapture([](auto& c) { return Contains(c, 77) && c.values.back() == 0; });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ProcessAudioQueue(buf): write(): Input/output error\n"), std::string::npos);
  size_t first = FirstIndex(c.values, 0, [](int16_t x) { return x == 1234; });
  size_t run = FirstIndex(c.values, first, [](int16_t x) { return x != 1234; }) - first;
  EXPECT_LT(run, 1023u);
  EXPECT_EQ((run + 1) % 256, 0u) << "cut at a piece boundary";
  EXPECT_EQ(c.values[first + run], 1233) << "the next block follows, ramped";
}

// A stereo stream joins on the average of its left and right values, at its start (from
// silence at 0) and at its end (back into silence).
TEST_F(OutputThread, StereoJoinsRampFromTheAverageOfLeftAndRight) {
  Start(4);
  Values pairs;
  for (int i = 0; i < 2048; ++i) pairs.insert(pairs.end(), {3000, 1000});
  QueueAudioBlock(BlockOf(pairs), 44100 | AUDIO_STEREO | AUDIO_START, 2);
  auto nonZero = [](int16_t x) { return x != 0; };
  auto c = WaitForCapture(
      [&](auto& c) { return FirstIndex(c.values, 0, nonZero) + pairs.size() + 10 < c.values.size(); });
  size_t m = FirstIndex(c.values, 0, nonZero);
  ASSERT_LT(m + pairs.size() + 10, c.values.size());
  // From 0 to a first pair averaging 2000: the offset starts at -2000, one step per value.
  EXPECT_EQ(c.values[m], 3000 - 1999);
  EXPECT_EQ(c.values[m + 1], 1000 - 1998);
  // The last pair also averages 2000: the silence after it starts one step below.
  EXPECT_EQ(c.values[m + pairs.size() - 1], 1000);
  EXPECT_EQ(c.values[m + pairs.size()], 1999);
}

}  // namespace
