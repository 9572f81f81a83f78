// Start-up, supervision and hand-over, through the simulator.
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"

namespace {

using testsupport::LogEvents;
using testsupport::MakeDeviceFolder;
using testsupport::RunSim;
using testsupport::SimResult;

// Runs updater-sim on temporary device folders and judges it from outside, by its exit status, its
// standard output and the exec and exit events of its device log. Several tests share a disc and
// options that need no key press, so that the run ends by itself; the failure tests add a fault or
// remove the main application. The parameterised test at the end sends a real signal in the middle
// of a run. Where the order of lines matters, a search starts from the place of an earlier match.
const char* const kMainApplicationLine = "kel1 started:-noautorun -closefds -shutdown -tessel\n";
const char* const kExecEvent =
    "\"path\":\"/kel/kel1\",\"argv\":[\"kel1\",\"-noautorun\",\"-closefds\",\"-shutdown\",\"-tessel\"]";

// A firmware disc with a controller that never reports: the update gives up waiting for it
// and hands over without a key being pressed.
std::string UnattendedDevice() {
  std::string device = MakeDeviceFolder();
  testsupport::MakeDirs(device + "/cdrom/kel");
  testsupport::WriteFile(device + "/cdrom/kel/update.img", "image");
  return device;
}

std::vector<std::string> Unattended(std::vector<std::string> args = {}) {
  // Added after the caller's options, so a test can ask for --pid1 or --under-pid1 and still get
  // the silent controller and the clock at 20 times its speed.
  args.insert(args.end(), {"--controller", "silent", "--speed", "20"});
  return args;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search goes on one character after the last match, so overlapping matches count as well:
  // "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(StartUp, OrdinaryProcessBecomesTheMainApplication) {
  SimResult run = RunSim(UnattendedDevice(), Unattended());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Parent="), std::string::npos);
  size_t starting = run.out.find("Starting program...6\n");
  ASSERT_NE(starting, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("SetKeyboard (", starting), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nUpdate, version 1.10\n\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Heart before rebooting\nreboot with shutdown\n"), std::string::npos);
  EXPECT_NE(run.out.find(kMainApplicationLine), std::string::npos) << run.out;
  auto execs = LogEvents(run, "exec");
  // An ASSERT, since the next line reads execs[0].
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_NE(execs[0].find(kExecEvent), std::string::npos) << execs[0];
}

TEST(StartUp, ProcessOneSupervisesAndStartsTheMainApplicationOnStatus10) {
  SimResult run = RunSim(UnattendedDevice(), Unattended({"--pid1"}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Parent=1\n"), std::string::npos) << run.out;
  std::smatch child;
  ASSERT_TRUE(std::regex_search(run.out, child, std::regex("Main Child=(\\d+)\n"))) << run.out;
  // The number captured from the "Main Child=" line; child points into run.out, which must stay
  // unchanged while it is used.
  EXPECT_NE(child[1], "1");
  // The child ends with 10 without exec; the parent execs after its own line.
  auto exits = LogEvents(run, "exit");
  // Two processes ran but one exit event is expected, the child's: the parent replaces itself by
  // exec instead of exiting.
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_NE(exits[0].find("\"status\":10"), std::string::npos);
  // Once for both processes together: the child ends without this line, as the next test shows.
  EXPECT_EQ(Count(run.out, "reboot with shutdown\n"), 1) << run.out;
  EXPECT_NE(run.out.find(kMainApplicationLine), std::string::npos) << run.out;
  auto execs = LogEvents(run, "exec");
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_NE(execs[0].find(kExecEvent), std::string::npos);
}

TEST(StartUp, ChildOfProcessOneEndsWithStatus10) {
  SimResult run = RunSim(UnattendedDevice(), Unattended({"--under-pid1"}));
  // Here the child itself is the process that is run, so its 10 is seen directly; in the test
  // above the parent consumes it.
  EXPECT_EQ(run.status, 10) << run.out << run.err;
  EXPECT_NE(run.out.find("Heart before rebooting\n"), std::string::npos);
  EXPECT_EQ(run.out.find("reboot with shutdown"), std::string::npos) << run.out;
  EXPECT_TRUE(LogEvents(run, "exec").empty());
}

TEST(StartUp, MissingKeypadEndsWith255BeforeTheBanner) {
  SimResult run = RunSim(MakeDeviceFolder(), {"--fault", "keypad-absent"});
  EXPECT_EQ(run.status, 255);
  // Other threads may print between the two lines.
  size_t starting = run.out.find("Starting program...6\n");
  ASSERT_NE(starting, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Open Keyboard: No such file or directory\n", starting), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Update, version"), std::string::npos);
  EXPECT_TRUE(LogEvents(run, "exec").empty());
}

TEST(StartUp, MissingKeypadUnderProcessOneLeavesTheParentWithStatus0) {
  SimResult run = RunSim(MakeDeviceFolder(), {"--pid1", "--fault", "keypad-absent"});
  // The 255 of the test above does not come through the parent. It takes the child's failure as no
  // reason to start the main application, and ends with 0.
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Open Keyboard: "), std::string::npos);
  EXPECT_EQ(run.out.find("reboot with shutdown"), std::string::npos);
  EXPECT_TRUE(LogEvents(run, "exec").empty());
}

TEST(StartUp, FailingForkUnderProcessOneEndsWith255) {
  SimResult run = RunSim(MakeDeviceFolder(), {"--pid1", "--fault", "fork"});
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.out.find("fork(): Resource temporarily unavailable\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Starting program"), std::string::npos);
}

TEST(StartUp, MissingMainApplicationIsTriedTwiceThenStatus0) {
  std::string device = UnattendedDevice();
  ASSERT_EQ(::unlink((device + "/kel/kel1").c_str()), 0);
  SimResult run = RunSim(device, Unattended());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Count(run.out, "Heart before rebooting\nreboot with shutdown\n"), 2) << run.out;
  // A failed exec is logged too, so both attempts show.
  EXPECT_EQ(LogEvents(run, "exec").size(), 2u);
  auto exits = LogEvents(run, "exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_NE(exits[0].find("\"status\":0"), std::string::npos);
}

// A termination request while the program is still starting up hands the device over at
// once, from the signal thread, before the banner is printed. The clock runs at 1/100 so the
// 200 ms pause before the banner lasts 20 s.
class SignalDuringTheRun : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringTheRun, LeadsToTheHandOver) {
  int sig = GetParam();
  bool sent = false;
  // At 1/100 speed the pause is 0.2 s / 0.01 = 20 s of real time, well inside the limit of 60 s.
  SimResult run = RunSim(MakeDeviceFolder(), {"--speed", "0.01"}, 60,
                         [&](pid_t pid, const std::string& out) {
                           // The callback gets the whole output so far each time, so this text is
                           // found again in later calls; `sent` keeps the signal to one.
                           if (!sent && out.find("SetKeyboard (") != std::string::npos) {
                             ::kill(pid, sig);
                             sent = true;
                           }
                         });
  // Without the signal, the checks below would judge an ordinary run.
  ASSERT_TRUE(sent) << run.out;
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The controller's reader, just started, may print between the two lines ("Ok sent to PIC").
  size_t heart = run.out.find("Heart before rebooting\n");
  ASSERT_NE(heart, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("reboot with shutdown\n", heart), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(kMainApplicationLine), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Update, version"), std::string::npos) << run.out;
}

// sigabbrev_np gives "TERM" and "INT", which become the ends of the test names. It returns null
// for a number that is no signal, so the list must hold real signals.
INSTANTIATE_TEST_SUITE_P(TermAndInt, SignalDuringTheRun, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& param) { return std::string(sigabbrev_np(param.param)); });

}  // namespace
