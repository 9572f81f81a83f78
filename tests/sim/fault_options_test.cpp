// The moments of --fault: a time, a flash block or a message file, each checked when the
// command line is read, so that a mistyped one is never a run that strikes never or at once.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/sim/milestones.h"
#include "sim/options.h"

namespace {

// Runs the --fault parser over a table of option texts, then the whole command-line parser over a
// list with too many faults. Each table row pairs a text with the error it must bring, and one
// parameterised test handles both outcomes, so a new rule is covered by adding a row. A separate
// test builds an argument vector by hand to check the limit on faults tied to a block or a file,
// first one above it and then exactly at it.
struct FaultSpec {
  const char* text;
  const char* error;  // a part of the error; "" when the fault is accepted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultSpec. A failing row is then named by its option text instead of a dump of the struct's
// bytes.
void PrintTo(const FaultSpec& c, std::ostream* os) { *os << c.text; }

class FaultMoment : public ::testing::TestWithParam<FaultSpec> {};

TEST_P(FaultMoment, IsCheckedWhenRead) {
  sim::Fault fault;
  std::string error;
  const bool good = sim::ParseFault(GetParam().text, &fault, &error);
  // The empty string has to branch off here: find("") matches at position 0 in whatever text it
  // searches, so the checks below would prove nothing about the message.
  if (*GetParam().error == '\0') {
    EXPECT_TRUE(good) << error;
    return;
  }
  EXPECT_FALSE(good);
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  // The message must also quote the whole refused option, so that a user who gave several faults
  // can tell which one is wrong.
  EXPECT_NE(error.find(GetParam().text), std::string::npos) << error;
}

const char kSignal[] = "signal takes HUP, INT, QUIT or TERM and rw or flhN:BLOCK";
const char kCrash[] = "crash takes main, player, audio, keypad, controller or heartbeat and a time";
const char kDisc[] = "disc-removed takes a time in ms, rw or flhN:BLOCK";
// Blocks count from 0 and messages from 1, so flh0:0:half is accepted and message:0 is not. The
// half suffix belongs to blocks alone: message:3:half is refused.
const char kCut[] = "power-cut takes flhN:BLOCK[:half] or message:N";
const char kRoom[] = "root-free takes a number of bytes";
const char kChange[] = "disc-change takes a path, the read it starts from (1 up)";

// Near misses sit beside accepted forms: 1500 is a moment for a crash but not for a signal, and
// flh3 is accepted where flh4 is not.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultMoment,
    ::testing::Values(
        FaultSpec{"signal:TERM:flh2:700", ""}, FaultSpec{"signal:HUP:flh0:0", ""},
        FaultSpec{"signal:INT:file:1", ""}, FaultSpec{"signal:QUIT:file:12", ""},
        FaultSpec{"signal:TERM:rw", ""}, FaultSpec{"signal:TERM:ro", kSignal},
        FaultSpec{"crash:player:1500", ""}, FaultSpec{"crash:audio:flh3:4", ""},
        FaultSpec{"crash:heartbeat:file:2", ""}, FaultSpec{"disc-removed:rw", ""},
        FaultSpec{"disc-removed:3000", ""}, FaultSpec{"disc-removed:flh1:0", ""},
        FaultSpec{"disc-removed:file:7", ""}, FaultSpec{"disc-change:/cdrom/serial.dat:2", ""},
        FaultSpec{"disc-change:/cdrom/kel/update.img:1:65543", ""},
        FaultSpec{"disc-vanished:rw", ""}, FaultSpec{"disc-vanished:flh2:700", ""},
        // signals
        FaultSpec{"signal:KILL:flh2:5", kSignal}, FaultSpec{"signal:SIGTERM:flh2:5", kSignal},
        FaultSpec{"signal:term:flh2:5", kSignal}, FaultSpec{"signal:TERM", kSignal},
        FaultSpec{"signal:TERM:1500", kSignal}, FaultSpec{"signal:TERM:flh2", kSignal},
        FaultSpec{"signal:TERM:flh4:5", kSignal}, FaultSpec{"signal:TERM:flh:5", kSignal},
        FaultSpec{"signal:TERM:flh2:-1", kSignal}, FaultSpec{"signal:TERM:flh2:5x", kSignal},
        FaultSpec{"signal:TERM:flh2:", kSignal}, FaultSpec{"signal:TERM:flh2:5:6", kSignal},
        FaultSpec{"signal:TERM:file:0", kSignal}, FaultSpec{"signal:TERM:files:1", kSignal},
        FaultSpec{"signal:TERM:file:99999999999", kSignal},
        // crashes
        FaultSpec{"crash:player", kCrash}, FaultSpec{"crash:display:1500", kCrash},
        FaultSpec{"crash:player:soon", kCrash}, FaultSpec{"crash:player:-5", kCrash},
        FaultSpec{"crash:player:flh2", kCrash}, FaultSpec{"crash:player:flh2:x", kCrash},
        FaultSpec{"crash:player:file:0", kCrash}, FaultSpec{"crash:player:1500:2", kCrash},
        FaultSpec{"crash:flh2:5", kCrash},
        // the disc
        FaultSpec{"disc-removed", kDisc}, FaultSpec{"disc-removed:ro", kDisc},
        FaultSpec{"disc-removed:later", kDisc}, FaultSpec{"disc-removed:flh2", kDisc},
        FaultSpec{"disc-removed:file:0", kDisc}, FaultSpec{"disc-removed:cdrom:1", kDisc},
        FaultSpec{"disc-removed:flh2:1:2", kDisc},
        // power cuts and the root's room
        FaultSpec{"power-cut:flh2:7", ""}, FaultSpec{"power-cut:flh0:0:half", ""},
        FaultSpec{"power-cut:message:1", ""}, FaultSpec{"power-cut:message:20000", ""},
        FaultSpec{"power-cut:message:0", kCut}, FaultSpec{"power-cut:message", kCut},
        FaultSpec{"power-cut:message:3:half", kCut}, FaultSpec{"power-cut:file:3", kCut},
        FaultSpec{"power-cut:flh2", kCut}, FaultSpec{"power-cut:flh2:7:whole", kCut},
        FaultSpec{"root-free:1048576", ""}, FaultSpec{"root-free", kRoom},
        FaultSpec{"root-free:1M", kRoom}, FaultSpec{"root-free:-5", kRoom},
        // a drive that serves other bytes
        FaultSpec{"disc-change:/cdrom/serial.dat", kChange},
        FaultSpec{"disc-change:/cdrom/serial.dat:0", kChange},
        FaultSpec{"disc-change:/cdrom/serial.dat:second", kChange},
        FaultSpec{"disc-change:/cdrom/serial.dat:2:-1", kChange},
        FaultSpec{"disc-change:/cdrom/serial.dat:2:3:4", kChange},
        FaultSpec{"disc-vanished:ro", "disc-vanished takes a time in ms, rw or flhN:BLOCK"}));

// Each placed fault has a bit of the shared state that keeps it to one strike.
TEST(FaultOptions, PlacedFaultsAreLimitedToTheirBits) {
  std::vector<std::string> words = {"updater-sim", "device"};
  // The bound is inclusive on purpose: with a limit of 32, i runs from 0 to 32 and places 33
  // faults, one too many.
  for (int i = 0; i <= sim::kMaxPlacedFaults; ++i) {
    words.push_back("--fault");
    words.push_back("signal:TERM:flh2:" + std::to_string(i));
  }
  words.push_back("--fault");
  words.push_back("crash:audio:1500");  // a time: no bit
  std::vector<char*> argv;
  // The pointers lead into the strings themselves, so they are taken only after the last
  // push_back; a reallocation of words could leave them dangling.
  for (std::string& word : words) argv.push_back(word.data());
  std::string error;
  sim::Options options;
  EXPECT_FALSE(sim::ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error));
  EXPECT_EQ(error, "at most 32 faults placed at a block or a file");

  // The last four words are two option pairs. This removes the first pair, flh2:32, and keeps the
  // timed crash, leaving 32 placed faults.
  words.erase(words.end() - 4, words.end() - 2);  // one placed fault fewer
  // Erasing moved the later strings down, so the old pointers no longer match the words and the
  // vector is rebuilt.
  argv.clear();
  for (std::string& word : words) argv.push_back(word.data());
  sim::Options fewer;
  EXPECT_TRUE(sim::ParseOptions(static_cast<int>(argv.size()), argv.data(), &fewer, &error))
      << error;
  // 32 placed faults and the timed crash make 33: the crash is kept without counting towards the
  // limit.
  EXPECT_EQ(fewer.faults.size(), static_cast<size_t>(sim::kMaxPlacedFaults) + 1);
}

}  // namespace
