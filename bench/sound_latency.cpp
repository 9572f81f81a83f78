// Prompt and key-click latency at real speed, 22050 Hz mono, on the simulated sound device:
// from the call (PlayMessage(id, null, Queued::kFlush) while another message plays; KeyClick() while idle
// or while a message plays) until the first sample of the new sound leaves the device.
//
//   bench-sound-latency [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/ramp.h"
#include "device_folder.h"
#include "input/key_click.h"
#include "messages/messages.h"
#include "platform/sim/sim.h"
#include "platform/sim/sound.h"
#include "sources/adpcm.h"
#include "sources/wave.h"

namespace {

using Values = std::vector<int16_t>;

// A message file of `codes` repeated to `bytes` bytes.
std::string MessageFile(const std::vector<uint8_t>& codes, size_t bytes) {
  std::string file = {'\x22', '\x56', '\0', '\0'};
  for (size_t i = 0; i < bytes; ++i) file += static_cast<char>(codes[i % codes.size()]);
  return file;
}

Values Decode(const std::string& file) {
  AdpcmState state{0, 0};
  Values out;
  for (size_t i = 4; i < file.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(file[i]);
    out.push_back(static_cast<int16_t>(DecodeAdpcmCode(&state, b >> 4)));
    out.push_back(static_cast<int16_t>(DecodeAdpcmCode(&state, b & 15)));
  }
  return out;
}

Values Click() {
  WaveGenerator* g = NewGenWave(1, 20, 66, 512);
  Values click;
  while (SampleBlock* b = GenWave(512, g)) {
    click.insert(click.end(), b->Samples(), b->Samples() + b->length / 2);
    FreeSampleBlock(b);
  }
  FreeGenWave(g);
  return click;
}

// Index of the first value written at or after simulated time `t`.
size_t IndexAt(const sim::DspCapture& c, int64_t t) {
  for (const sim::DspWrite& w : c.writes)
    if (w.acceptedAt >= t) return w.firstValue;
  return c.values.size();
}

// Where a sound starts from `from` on: its first values as the output thread writes them,
// ramped from the value before them.
size_t FindSound(const Values& v, size_t from, const Values& sound) {
  const size_t length = 64;
  for (size_t i = std::max<size_t>(from, 1); i + length <= v.size() && i < from + 20000; ++i) {
    Values expected(sound.begin(), sound.begin() + length);
    int offset = v[i - 1] - expected[0];
    ApplyRamp(expected.data(), static_cast<int>(length), &offset);
    if (std::equal(expected.begin(), expected.end(), v.begin() + static_cast<long>(i))) return i;
  }
  return v.size();
}

// When the value at `index` leaves the device.
double PlaysAtMs(const sim::DspCapture& c, size_t index) {
  auto w = std::upper_bound(c.writes.begin(), c.writes.end(), index,
                            [](size_t i, const sim::DspWrite& x) { return i < x.firstValue; }) - 1;
  double micros = static_cast<double>(w->playsAt) +
                  static_cast<double>(index - w->firstValue) * 1e6 / (w->rate * w->channels);
  return micros / 1000;
}

void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%s: no measurement\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<size_t>(p * (ms.size() - 1) + 0.5))]; };
  std::printf("%-58s n=%zu  min %.1f  p50 %.1f  p95 %.1f  max %.1f ms\n", what, ms.size(),
              ms.front(), at(0.5), at(0.95), ms.back());
}

void SleepMs(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
  std::string device = testsupport::MakeDeviceFolder(65536);
  testsupport::MakeDirs(device + "/cdrom/gener");
  // The message being interrupted hovers around 0 and 1; the new one climbs at once.
  std::string background = MessageFile({0x19}, 22050 * 30);
  std::string prompt = MessageFile({0x77, 0x70, 0x07, 0x31}, 2000);
  testsupport::WriteFile(device + "/cdrom/gener/bgrnd1.m", background);
  testsupport::WriteFile(device + "/cdrom/gener/prompt.m", prompt);
  Values promptValues = Decode(prompt);

  sim::Config config;
  config.deviceDir = device;
  sim::Configure(config);
  sim::StartDspCapture();
  if (InitAudio() != 0 || InitMessages() != 0) return 1;
  std::mt19937 random(11);
  std::uniform_int_distribution<int> settle(250, 600);

  std::vector<int64_t> promptCalls, idleClicks, busyClicks;
  for (int i = 0; i < rounds; ++i) {
    PlayMessage("bgrnd1", "gener", Queued::kFlush);
    SleepMs(settle(random));
    promptCalls.push_back(sim::Now());
    PlayMessage("prompt", "gener", Queued::kFlush);
    SleepMs(300);
  }
  PlayMessage(nullptr, nullptr, Queued::kFlush);
  SleepMs(300);
  for (int i = 0; i < rounds; ++i) {
    SleepMs(settle(random) / 2);
    idleClicks.push_back(sim::Now());
    KeyClick();
    SleepMs(150);
  }
  PlayMessage("bgrnd1", "gener", Queued::kFlush);
  SleepMs(300);
  for (int i = 0; i < rounds; ++i) {  // within the message's thirty seconds
    SleepMs(settle(random) / 2);
    busyClicks.push_back(sim::Now());
    KeyClick();
    SleepMs(150);
  }
  SleepMs(500);
  sim::DspCapture c = sim::DspCaptured();

  auto measure = [&](const std::vector<int64_t>& calls, auto find) {
    std::vector<double> ms;
    for (int64_t t : calls) {
      size_t at = find(IndexAt(c, t));
      if (at < c.values.size()) ms.push_back(PlaysAtMs(c, at) - static_cast<double>(t) / 1000);
    }
    return ms;
  };
  Values click = Click();
  auto findPrompt = [&](size_t from) { return FindSound(c.values, from, promptValues); };
  auto findClick = [&](size_t from) { return FindSound(c.values, from, click); };
  std::printf("simulated device: 8 fragments of 512 bytes = %.1f ms at 22050 Hz mono\n",
              4096 / 44.1);
  Report("prompt latency, PlayMessage(id, null, Queued::kFlush) over a message", measure(promptCalls, findPrompt));
  Report("key-click latency from KeyClick(), idle", measure(idleClicks, findClick));
  Report("key-click latency from KeyClick(), while a message plays", measure(busyClicks, findClick));
  std::printf("underruns during the run: %d\n", c.underruns);
  std::fflush(stdout);
  ::_exit(0);  // the output and player threads run until the process ends
}
