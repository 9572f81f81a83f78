// The world around the simulated device, through whole simulator runs: key scripts and the
// power-controller model.
#include <string>
#include <vector>

#include "device_folder.h"
#include "gtest/gtest.h"

namespace {

using testsupport::LogEvents;
using testsupport::MakeDeviceFolder;
using testsupport::RunSim;
using testsupport::SimResult;
using testsupport::WriteFile;

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The update on an empty disc waits in its language menu: a key script leaves it (leave-menu),
// so the run ends with the hand-over. `keys` come first.
SimResult RunAndLeave(const std::string& keys, std::vector<std::string> args) {
  std::string device = MakeDeviceFolder();
  WriteFile(device + "/../keys.txt", keys + "after upd008\ntap leave-menu\n");
  args.insert(args.begin(), {"--keys", device + "/../keys.txt"});
  return RunSim(device, args);
}

TEST(KeyScriptRun, MistakeStopsTheSimulatorBeforeTheProgramStarts) {
  std::string device = MakeDeviceFolder();
  WriteFile(device + "/../keys.txt", "tap key1\nwait 100\nhold key6\n");
  SimResult run = RunSim(device, {"--keys", device + "/../keys.txt"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Has(run.err, "keys.txt line 3: hold needs a number\n")) << run.err;
  EXPECT_FALSE(Has(run.out, "Starting program")) << run.out;
}

TEST(KeyScriptRun, MissingScriptStopsTheSimulator) {
  std::string device = MakeDeviceFolder();
  SimResult run = RunSim(device, {"--keys", device + "/../none.txt"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Has(run.err, "none.txt: No such file or directory")) << run.err;
}

// The keys go out once the program has the keypad in medium-raw mode, each `after` waiting
// for a start of its message not waited for yet; the keypad never reaches an end of file.
TEST(KeyScriptRun, KeysReachTheProgramAfterTheKeypadSetUp) {
  // A wrong key in the menu has the menu said again; its second start lets the script go on.
  SimResult run = RunAndLeave("after upd008  # the menu\ntap key1\n", {"--speed", "2"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "mauvaise touche\n")) << run.out;  // key1 reached the menu
  std::vector<std::string> order;
  for (const auto& line : run.log) {
    if (Has(line, "\"event\":\"keyboard_mode\",\"mode\":2")) order.push_back("raw");
    if (Has(line, "\"event\":\"key\"")) order.push_back(line.substr(line.find("\"byte\":")));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"raw", "\"byte\":4}", "\"byte\":132}", "\"byte\":60}",
                                             "\"byte\":188}"}));
  EXPECT_FALSE(Has(run.out, "Read Keyboard")) << run.out;
}

struct ControllerCase {
  const char* mode;
  std::vector<std::string> console;  // lines that must appear
  bool ready;                         // "TX_VOLTAGE" seen
  size_t minHeartbeats;               // bytes the controller received
};

class ControllerMode : public ::testing::TestWithParam<ControllerCase> {};

void PrintTo(const ControllerCase& c, std::ostream* os) { *os << c.mode; }

// The program reaches its language menu about a simulated second after the start; slowed
// down, so that the reader thread has long answered the controller by then.
TEST_P(ControllerMode, Run) {
  const ControllerCase& c = GetParam();
  SimResult run = RunAndLeave("", {"--controller", c.mode, "--speed", "0.5"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (const auto& line : c.console) EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
  EXPECT_EQ(Has(run.out, "TX_VOLTAGE\n"), c.ready) << run.out;
  auto heartbeats = LogEvents(run, "heartbeat");
  EXPECT_GE(heartbeats.size(), c.minHeartbeats);
  for (const auto& line : heartbeats) {
    EXPECT_TRUE(Has(line, "{\"t_ms\":")) << line;
    EXPECT_TRUE(Has(line, "\"byte\":8}")) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ControllerMode,
    ::testing::Values(
        // InitPic's byte, the reader's three, the heartbeat thread's first, the answer to
        // the report and the hand-over's, at least
        ControllerCase{"ready", {"PicThread=", "Ok sent to PIC\n"}, true, 7},
        ControllerCase{"silent", {"Ok sent to PIC\n"}, false, 6},
        ControllerCase{"stray", {"Fonction non traitee 85 10\n"}, false, 6},
        // a hang-up shows as an error or as an end of file, depending on the moment
        ControllerCase{"closed", {"ReadPic1(): read(): "}, false, 1},
        ControllerCase{"absent", {"/dev/ttyS1: No such file or directory\n", "Pic:InitSerial error\n"}, false, 0}),
    [](const auto& row) { return std::string(row.param.mode); });

TEST(ControllerModel, AnswersTheFirstHeartbeatOnceWithAVoltageReport) {
  SimResult run = RunAndLeave("", {"--speed", "0.5"});
  auto sent = LogEvents(run, "controller_sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(Has(sent[0], "\"bytes\":[10,123]")) << sent[0];
  // The answer to the first heartbeat came after it.
  ASSERT_FALSE(LogEvents(run, "heartbeat").empty());
  size_t firstBeat = 0, answer = 0;
  for (size_t i = 0; i < run.log.size(); ++i) {
    if (!firstBeat && Has(run.log[i], "\"event\":\"heartbeat\"")) firstBeat = i;
    if (Has(run.log[i], "\"event\":\"controller_sent\"")) answer = i;
  }
  EXPECT_LT(firstBeat, answer);
}

TEST(ControllerModel, AbsentLineCarriesNothing) {
  SimResult run = RunAndLeave("", {"--controller", "absent", "--speed", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(LogEvents(run, "heartbeat").empty());
  EXPECT_TRUE(LogEvents(run, "controller_sent").empty());
  EXPECT_FALSE(Has(run.out, "PicThread="));
}

}  // namespace
