// A long write is never silent for much more than ten seconds: when nothing else was heard
// for that long the device says it is still at work with a cue of its own, and the power
// controller gets its heartbeat from the write itself while the heartbeat thread is dead.
// The disc has no prompt files here, so nothing but the cue can be heard during the writes.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"

namespace {

using testsupport::LogEvents;
using testsupport::Pattern;
using testsupport::SimResult;
using updatetest::HandedOver;
using updatetest::Scenario;

constexpr long kBlock = 65536;
constexpr int kRootBlocks = 2000;
constexpr int kMessageFiles = 20000;
// The cue comes after 8 s of silence, and a write unit (a block, a file) adds a little.
constexpr double kLongestSilenceMs = 10000;
constexpr double kCueAfterMs = 8000;
// The heartbeat thread sends every second; the write step takes over 1.5 s after its last.
constexpr double kLongestHeartbeatGapMs = 2600;

double TimeOf(const std::string& line) {
  std::smatch m;
  static const std::regex pattern("\"t_ms\":([0-9.]+)");
  return std::regex_search(line, m, pattern) ? std::stod(m[1].str()) : -1;
}

bool Has(const std::string& line, const char* what) { return line.find(what) != std::string::npos; }

// The write step: from its first write (a flash block, or "/" made writable) to its last.
struct Window {
  double from = -1, to = -1;
};

Window WriteWindow(const SimResult& run) {
  Window w;
  for (const std::string& line : run.log) {
    bool write = Has(line, "\"event\":\"flash_write\"") || Has(line, "\"event\":\"mount\"");
    if (!write) continue;
    if (w.from < 0) w.from = TimeOf(line);
    w.to = TimeOf(line);
  }
  return w;
}

// Something heard: a prompt whose file was found, a pause, the cue.
bool Heard(const std::string& line) {
  if (Has(line, "\"event\":\"message\"")) return !Has(line, "\"file\":\"missing\"");
  return Has(line, "\"event\":\"sign_of_life\"") || Has(line, "\"event\":\"pause\"");
}

// The longest stretch of the window between two moments of `what` (or the window's ends).
template <typename Pred>
double LongestGap(const SimResult& run, const Window& w, Pred what) {
  double last = w.from, longest = 0;
  for (const std::string& line : run.log) {
    if (!what(line)) continue;
    double t = TimeOf(line);
    if (t < w.from || t > w.to) continue;
    longest = std::max(longest, t - last);
    last = t;
  }
  return std::max(longest, w.to - last);
}

struct LongWrite {
  const char* name;
  bool messages;  // a 20,000-file message set, or else a 2,000-block root image
  std::vector<std::string> faults;
  // The simulator writes a block far faster than a device's flash: its clock runs faster
  // for the root image, so that the write lasts long enough for the cue. Not much faster:
  // a few milliseconds of the PC's scheduling, under load or under qemu, are then seconds of
  // device time, more than the slack the silence bound leaves.
  const char* speed;
};

void PrintTo(const LongWrite& row, std::ostream* os) { *os << row.name; }

class SignOfLife : public testing::TestWithParam<LongWrite> {};

Scenario MakeScenario(bool messages) {
  if (!messages) {
    Scenario s((kRootBlocks + 10) * kBlock);
    s.Disc("kel/update.img", Pattern(kRootBlocks * kBlock, 3));
    s.Disc("kel/version.dat", "2.1.0\n");
    s.File("/kel/version.dat", "2.0.5\n");
    return s;
  }
  Scenario s;
  s.Disc("language.dat", "en-gb\n");
  for (int i = 0; i < kMessageFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "en-gb/message/m%05d.m", i);
    s.Disc(name, "new " + std::to_string(i));
  }
  s.Disc("en-gb/message/language.dat", "en-gb");
  s.Disc("en-gb/message/version.dat", "12\n");
  s.File("/message/upd001.m", "old");
  s.File("/message/version.dat", "12\n");
  s.File("/language.dat", "de-de");
  s.keys = "after upd008\ntap confirm\n";
  return s;
}

TEST_P(SignOfLife, NoLongSilenceAndNoMissedHeartbeat) {
  const LongWrite& row = GetParam();
  Scenario s = MakeScenario(row.messages);
  s.faults = row.faults;
  s.speed = row.speed;
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out.substr(0, 4000) << run.err;
  Window w = WriteWindow(run);
  ASSERT_GE(w.from, 0);
  // Long enough that the cue is due: else the case shows nothing.
  ASSERT_GT(w.to - w.from, 2 * kLongestSilenceMs) << "the write took " << w.to - w.from << " ms";
  double silence = LongestGap(run, w, Heard);
  double heartbeat = LongestGap(run, w, [](const std::string& line) {
    return Has(line, "\"event\":\"heartbeat\"");
  });
  std::cout << row.name << ": write " << w.to - w.from << " ms of device time, longest silence "
            << silence << " ms, longest heartbeat gap " << heartbeat << " ms\n";
  EXPECT_LE(silence, kLongestSilenceMs);
  // At the root image's clock a scheduling delay of the PC is seconds of device time: its
  // heartbeat, sent after every block anyway, is not judged there.
  if (row.messages) EXPECT_LE(heartbeat, kLongestHeartbeatGapMs);
  // The cue only after a silence of its length: never on top of other sound.
  double lastHeard = 0;  // the start of the run: all that is heard before counts
  std::string lastHeardLine = "the start of the run";
  bool cued = false;
  for (const std::string& line : run.log) {
    if (!Heard(line)) continue;
    if (Has(line, "\"event\":\"sign_of_life\"")) {
      EXPECT_GE(TimeOf(line) - lastHeard, kCueAfterMs) << line << "\nafter " << lastHeardLine;
      cued = true;
    }
    lastHeard = TimeOf(line);
    lastHeardLine = line;
  }
  EXPECT_TRUE(cued);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SignOfLife,
    testing::Values(LongWrite{"RootImage", false, {}, "100"},
                    LongWrite{"MessageSet", true, {}, "20"},
                    LongWrite{"MessageSetHeartbeatDead", true, {"crash:heartbeat:file:100"}, "20"}),
    [](const testing::TestParamInfo<LongWrite>& info) { return info.param.name; });

}  // namespace
