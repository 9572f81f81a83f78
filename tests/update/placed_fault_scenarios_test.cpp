// Faults placed inside the long write steps of real runs (a block of the root image, a file
// of the message set): they strike where they are placed, once. What the program then does
// is the business of the firmware and language scenarios.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"
#include "simulated_device.h"

namespace {

using testsupport::LogEvents;
using testsupport::SimResult;
using updatetest::ListingOrder;
using updatetest::Scenario;

constexpr size_t kBlock = 65536;
constexpr int kRootBlocks = 20;

bool Has(const std::string& line, const std::string& what) {
  return line.find(what) != std::string::npos;
}

struct BlockRow {
  const char* fault;
  const char* event;  // the strike's device log event
  int block;          // of flh2
};

void PrintTo(const BlockRow& row, std::ostream* os) { *os << row.fault; }

class PlacedAtRootBlock : public testing::TestWithParam<BlockRow> {};

// A firmware disc with only a root image, of 20 blocks: the strike comes right after the
// write of its block, among the partition's writes.
TEST_P(PlacedAtRootBlock, StrikesRightAfterThatBlockIsWritten) {
  const BlockRow& row = GetParam();
  Scenario s;
  s.File("/dev/flh2", std::string((kRootBlocks + 4) * kBlock, '\xff'));
  s.Disc("kel/update.img", std::string(kRootBlocks * kBlock, 'R'));
  s.Disc("kel/version.dat", "2.1.0\n");
  s.File("/kel/version.dat", "2.0.5\n");
  s.faults = {row.fault};
  SimResult run = s.Run();
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  std::vector<std::string> steps;  // flh2's writes ("5") and the strike ("strike")
  for (const std::string& line : run.log) {
    if (Has(line, "\"event\":\"flash_write\",\"partition\":\"flh2\"")) {
      size_t at = line.find("\"block\":") + 8;
      steps.push_back(line.substr(at, line.find(',', at) - at));
    } else if (Has(line, std::string("\"event\":\"") + row.event + "\"")) {
      EXPECT_TRUE(Has(line, "\"at\":\"flh2:" + std::to_string(row.block) + "\"")) << line;
      steps.push_back("strike");
    }
  }
  std::vector<std::string> expected;
  for (int block = 0; block <= row.block; ++block) expected.push_back(std::to_string(block));
  expected.push_back("strike");
  ASSERT_GE(steps.size(), expected.size()) << run.out;
  steps.resize(expected.size());  // what the program writes after the fault is its own affair
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(LogEvents(run, row.event).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlacedAtRootBlock,
                         testing::Values(BlockRow{"signal:TERM:flh2:5", "signal", 5},
                                         BlockRow{"crash:heartbeat:flh2:7", "crash", 7},
                                         BlockRow{"disc-removed:flh2:3", "disc_removed", 3}));

// A language set of five files and a link (language.dat goes to /, not /message): the
// sixth file made in /message is the last of them in the order the program copies them
// (the listing order), made under its temporary name.
TEST(PlacedAtMessageFile, StrikesAfterTheNthFileMadeInTheMessageFolder) {
  Scenario s;
  s.Disc("language.dat", "en-gb\n");
  const std::string set = "en-gb/message/";
  for (int i = 1; i <= 5; ++i) s.Disc(set + "new00" + std::to_string(i) + ".m", "new");
  s.Disc(set + "language.dat", "en-gb");
  s.Disc(set + "version.dat", "12\n");
  ASSERT_EQ(::symlink("new001.m", (s.device + "/cdrom/" + set + "link01.m").c_str()), 0);
  s.File("/message/upd001.m", "old");
  s.File("/message/version.dat", "12\n");
  s.File("/language.dat", "de-de");
  std::string last;
  for (const std::string& name : ListingOrder(s.device + "/cdrom/" + set))
    if (name.size() == 8 && name.compare(6, 2, ".m") == 0) last = name;
  s.keys = "after upd008\ntap confirm\n";
  s.faults = {"signal:TERM:file:6"};
  SimResult run = s.Run();
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  std::vector<std::string> strikes = LogEvents(run, "signal");
  ASSERT_EQ(strikes.size(), 1u) << run.out;
  EXPECT_TRUE(Has(strikes[0], "\"signal\":\"TERM\",\"at\":\"file:6\",\"path\":\"/message/.new-" +
                                  last + "\""))
      << strikes[0];
}

}  // namespace
