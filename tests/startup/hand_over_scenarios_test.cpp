// The hand-over through the simulator: what the main application starts with, the order of
// its steps, and that it ends whatever state the other threads are in.
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "../update/scenario.h"
#include "device_folder.h"
#include "gtest/gtest.h"

namespace {

using testsupport::LogEvents;
using testsupport::SimResult;
using updatetest::Field;
using updatetest::HandedOver;
using updatetest::Quoted;
using updatetest::SaidInOrder;
using updatetest::Scenario;
using updatetest::Spoken;

constexpr int kRate = 22050;

// A mono ADPCM message of about `ms` milliseconds: a quiet oscillation.
std::string AdpcmMessage(int ms) {
  std::string file = {static_cast<char>(kRate & 0xFF), static_cast<char>(kRate >> 8), 0, 0};
  file.append(static_cast<size_t>(kRate) * ms / 1000 / 2, '\x3B');
  return file;
}

// A stand-in for the main application that reports the signal state it was started with;
// the shell reads its own status (a pipe would show another process's).
const char* const kSignalReportingKel1 =
    "#!/bin/sh\n"
    "echo \"kel1 started:$*\"\n"
    "while read -r key value; do\n"
    "  case \"$key\" in SigBlk:|SigPnd:|ShdPnd:) echo \"kel1 $key $value\";; esac\n"
    "done < /proc/self/status\n";

std::string SignalLine(const SimResult& run, const std::string& key) {
  std::smatch m;
  std::regex pattern("kel1 " + key + ": ([0-9a-f]+)");
  return std::regex_search(run.out, m, pattern) ? m[1].str() : "missing";
}

double TimeOf(const std::string& logLine) {
  std::smatch m;
  std::regex pattern("\"t_ms\":([0-9.]+)");
  return std::regex_search(logLine, m, pattern) ? std::stod(m[1].str()) : -1;
}

// The program is started with SIGUSR2 blocked: the main application must find exactly that.
class StartMask {
 public:
  StartMask() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~StartMask() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  static constexpr const char* kExpected = "0000000000000800";  // SIGUSR2 alone

 private:
  sigset_t saved_;
};

constexpr const char* kNothing = "0000000000000000";

// A serial-number-only disc and a controller that never reports: the run hands over with no
// key pressed.
Scenario UnattendedWithSignalReport() {
  Scenario s;
  s.Disc("serialonly.dat", "");
  s.File("/kel/kel1", kSignalReportingKel1);
  s.controller = "silent";
  return s;
}

TEST(HandOverSignals, MainApplicationStartsWithTheProgramsSignalMask) {
  StartMask mask;
  Scenario s = UnattendedWithSignalReport();
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_EQ(SignalLine(run, "SigBlk"), StartMask::kExpected) << run.out;
  EXPECT_EQ(SignalLine(run, "SigPnd"), kNothing);
  EXPECT_EQ(SignalLine(run, "ShdPnd"), kNothing);
}

// The supervising process 1 blocks the termination signals while it waits: one sent to it
// then must not reach the main application it becomes.
TEST(HandOverSignals, SignalPendingInTheSupervisorDoesNotReachTheMainApplication) {
  StartMask mask;
  Scenario s = UnattendedWithSignalReport();
  bool sent = false;
  SimResult run = testsupport::RunSim(
      s.device, {"--pid1", "--controller", "silent", "--speed", "20"}, 60,
      [&](pid_t pid, const std::string& out) {
        if (!sent && out.find("Main Child=") != std::string::npos) {
          ::kill(pid, SIGTERM);
          sent = true;
        }
      });
  ASSERT_TRUE(sent);
  ASSERT_FALSE(run.timedOut);
  ASSERT_NE(run.out.find("kel1 started:"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(SignalLine(run, "SigBlk"), StartMask::kExpected) << run.out;
  EXPECT_EQ(SignalLine(run, "SigPnd"), kNothing);
  EXPECT_EQ(SignalLine(run, "ShdPnd"), kNothing);
}

// Leaving the language menu: "upd019" is said whole, then "upd026", and the main
// application starts only once "upd026" has been played, with the keypad back in its
// translated mode.
TEST(HandOverSteps, KeypadRestoredAndClosingMessageSaidAfterWhatWasQueued) {
  Scenario s;
  s.Disc("gener/upd007.m", AdpcmMessage(300));
  s.Disc("gener/upd019.m", AdpcmMessage(1000));
  s.Disc("gener/upd026.m", AdpcmMessage(1000));
  s.keys = "after upd007\ntap key0\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(SaidInOrder(Spoken(run), {msgid::kUpdateStops, msgid::kHandOver}));
  std::vector<std::string> starts = LogEvents(run, "message");
  double said019 = -1, said026 = -1;
  for (const std::string& line : starts) {
    if (line.find(Quoted(msgid::kUpdateStops)) != std::string::npos) said019 = TimeOf(line);
    if (line.find(Quoted(msgid::kHandOver)) != std::string::npos) said026 = TimeOf(line);
  }
  ASSERT_GE(said019, 0);
  ASSERT_GE(said026, 0);
  // The player starts a message as soon as the one before is decoded, up to 20 blocks
  // (0.23 s) ahead of what is heard.
  EXPECT_GE(said026 - said019, 600) << "upd026 cut upd019 short";
  std::vector<std::string> execs = LogEvents(run, "exec");
  ASSERT_EQ(execs.size(), 1u);
  // MessagesBusy reads 0 once the last block is taken: the device buffer (under 0.1 s) may
  // still sound.
  EXPECT_GE(TimeOf(execs[0]) - said026, 850) << "handed over before upd026 was said";
  std::vector<std::string> modes = Field(run, "keyboard_mode", "mode");
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes.back(), "1") << "keypad left in medium-raw mode";
}

// A thread that takes a fault is parked for good; the fault leads to the hand-over, which
// must not wait on that thread. A language run with long prompts: the crash comes while
// "upd007" is being said and "upd026" is still to be said.
struct CrashCase {
  const char* thread;
  const char* keys;
  std::vector<std::string> more;  // further simulator faults
};

class CrashedService : public testing::TestWithParam<CrashCase> {};

// The speech still queued (the rest of "upd007", "upd026") plus the stall bound of 3 s,
// with room for a slow build.
constexpr double kHandOverBoundMs = 12000;

TEST_P(CrashedService, HandOverStillEndsInTheMainApplication) {
  const CrashCase& c = GetParam();
  Scenario s;
  s.Disc("gener/upd007.m", AdpcmMessage(4000));
  s.Disc("gener/upd026.m", AdpcmMessage(1000));
  s.keys = c.keys;
  s.faults = c.more;
  s.faults.push_back(std::string("crash:") + c.thread + ":1500");
  SimResult run = s.Run();
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  std::vector<std::string> crashes = LogEvents(run, "crash");
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_NE(crashes[0].find("\"found\":true"), std::string::npos) << crashes[0];
  std::vector<std::string> execs = LogEvents(run, "exec");
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_LT(TimeOf(execs[0]) - TimeOf(crashes[0]), kHandOverBoundMs);
}

// The keypad reader is caught outside its read: with no sound device nothing plays the
// clicks, so the second press leaves it waiting for room on the click queue.
INSTANTIATE_TEST_SUITE_P(
    EachThread, CrashedService,
    testing::Values(CrashCase{"player", "", {}}, CrashCase{"audio", "", {}},
                    CrashCase{"keypad", "wait 300\ntap key6\ntap key6\n", {"dsp-absent"}},
                    CrashCase{"controller", "", {}}, CrashCase{"heartbeat", "", {}}),
    [](const auto& param) { return std::string(param.param.thread); });

// With no main application the hand-over fails; every run ends as the entry point's own
// case ends: a second attempt, then status 0. Nothing waits on the keypad the hand-over
// stopped.
struct MissingKel1Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> disc;
  const char* keys;
  const char* controller;
};

class MainApplicationMissing : public testing::TestWithParam<MissingKel1Case> {};

TEST_P(MainApplicationMissing, RunEndsAfterTwoAttempts) {
  const MissingKel1Case& c = GetParam();
  Scenario s;
  for (const auto& [path, contents] : c.disc) s.Disc(path, contents);
  ASSERT_EQ(::unlink((s.device + "/kel/kel1").c_str()), 0);
  s.keys = c.keys;
  s.controller = c.controller;
  SimResult run = s.Run();
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(LogEvents(run, "exec").size(), 2u) << run.out;
  std::vector<std::string> exits = LogEvents(run, "exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_NE(exits[0].find("\"status\":0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    EachRun, MainApplicationMissing,
    testing::Values(
        MissingKel1Case{"Erase", {{"erase.dat", ""}}, "after upd997\ntap leave\n", "ready"},
        MissingKel1Case{"SerialNumberOnly", {{"serialonly.dat", ""}}, "", "silent"},
        MissingKel1Case{"LanguageMenuLeft", {}, "after upd007\ntap key0\n", "ready"}),
    [](const auto& param) { return std::string(param.param.name); });

// A signal's hand-over that fails leaves the run listening: the keypad reader it stopped is
// started again, and leaving the menu then ends the program as above.
TEST(MainApplicationMissingOnSignal, KeypadListensAgain) {
  Scenario s;
  ASSERT_EQ(::unlink((s.device + "/kel/kel1").c_str()), 0);
  s.keys = "after upd007\nwait 8000\ntap key0\n";
  bool sent = false;
  SimResult run = s.Run([&](pid_t pid, const std::string& out) {
    if (!sent && out.find("Update language...") != std::string::npos) {
      ::kill(pid, SIGTERM);
      sent = true;
    }
  });
  ASSERT_TRUE(sent);
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Exit\n"), std::string::npos) << run.out;
  EXPECT_EQ(LogEvents(run, "exec").size(), 3u) << run.out;
}

// The controller's line hangs up after its first report: its reader ends on the read error,
// the heartbeats are lost, and the update goes on to the hand-over.
TEST(ControllerHangUp, AfterTheReportTheUpdateGoesOn) {
  Scenario s;
  s.Disc("kel/update.img", std::string(65536, 'R'));
  s.Disc("kel/version.dat", "2.1.0\n");
  s.faults = {"controller-hangup:500"};
  // The keypad holds the run back for 1.5 s, so that the line hangs up while the program
  // runs: without it a quick run could hand over before the 500 ms.
  s.keys = "busy 1500\n";
  SimResult run = s.Run();
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_EQ(LogEvents(run, "controller_hangup").size(), 1u);
  // On a slow (emulated) PC the line may already be gone when the program opens it.
  EXPECT_TRUE(run.out.find("ReadPic1(): read(): ") != std::string::npos ||
              run.out.find("Pic:InitSerial error") != std::string::npos)
      << run.out;
}

// A message file of header-like bytes keeps the frame search busy: a key that flushes it
// is answered at once by the next prompt, and the hand-over is not held up by it.
TEST(FrameSearchInThePlayer, GivesWayToTheNextPrompt) {
  Scenario s;
  std::string noise;
  for (int i = 0; i < (4 << 20) / 4; ++i) noise.append("\xFF\xFB\x90\x00", 4);
  s.Disc("gener/upd007.mp3", noise);
  s.Disc("gener/upd011.m", AdpcmMessage(300));
  s.keys = "after upd007\ntap key6\nafter upd011\ntap key0\n";
  SimResult run = s.Run();
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  double searching = -1, next = -1;
  for (const std::string& line : LogEvents(run, "message")) {
    if (line.find(Quoted(msgid::kLanguageMenu)) != std::string::npos && searching < 0)
      searching = TimeOf(line);
    if (line.find(Quoted(msgid::kLanguageChosen)) != std::string::npos && next < 0)
      next = TimeOf(line);
  }
  ASSERT_GE(searching, 0);
  ASSERT_GE(next, 0);
  // Searching all 4 MB took over a minute of device time at this speed; a loaded machine
  // slows the key's way through the program, hence the margin.
  EXPECT_LT(next - searching, 20000) << "the next prompt waited for the search";
}

}  // namespace
