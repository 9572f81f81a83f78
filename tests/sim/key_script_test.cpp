// Key scripts: what they mean, how they are played, and the mistakes that stop a run.
#include "sim/key_script.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "input/keypad_keys.h"
#include "platform/sim/sim.h"
#include "platform/sys.h"

namespace {

using sim::KeyCommand;

// Covers key scripts from text to bytes. The first tests parse scripts and compare the commands or
// the exact error; the next checks the key table that supplies the names. The play tests then run
// parsed commands through sim::PlayKeyScript into a Played recorder, which keeps each byte with
// its simulated time. Where a script waits for messages or for a stop, it runs on its own thread
// while the test traces messages or sets the flag, and is joined before the bytes are compared.
struct BadScript {
  const char* name;
  const char* text;
  const char* error;
};

class KeyScriptMistake : public ::testing::TestWithParam<BadScript> {};

TEST_P(KeyScriptMistake, IsReportedWithItsLine) {
  std::vector<KeyCommand> commands;
  std::string error;
  EXPECT_FALSE(sim::ParseKeyScript(GetParam().text, &commands, &error));
  // The whole text is compared, so a change of wording in the parser has to be made in the table
  // as well.
  EXPECT_EQ(error, GetParam().error);
}

void PrintTo(const BadScript& c, std::ostream* os) { *os << c.name; }

// A '#' standing alone where a key is due is a key, but glued to a word it starts a comment. So
// "tap #confirm" has no key, and in "hold # #" the second '#' hides the place of the count. The
// row names become test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyScriptMistake,
    ::testing::Values(
        BadScript{"UnknownCommand", "tap 4\n\npush 5\n", "line 3: unknown command 'push'"},
        BadScript{"CodeTooLarge", "press 128\n", "line 1: unknown scan code '128' (0 to 127)"},
        BadScript{"UnknownKeyName", "# keys\ntap four\n",
                  "line 2: unknown key 'four' (a scan code 0 to 127 or a key name: see updater-sim --help)"},
        BadScript{"DigitPastNine", "hold key10 2\n",
                  "line 1: unknown key 'key10' (a scan code 0 to 127 or a key name: see updater-sim --help)"},
        BadScript{"HashGluedToAWordIsAComment", "tap #confirm\n", "line 1: tap needs a key"},
        BadScript{"HashWhereACountIsDue", "hold # #\n", "line 1: hold needs a number"},
        BadScript{"NegativeCode", "release -1\n", "line 1: unknown scan code '-1' (0 to 127)"},
        BadScript{"MissingCode", "tap\n", "line 1: tap needs a key"},
        BadScript{"HoldWithoutCount", "hold 12\n", "line 1: hold needs a number"},
        BadScript{"NegativeWait", "wait -5\n", "line 1: '-5' is not a count of 0 or more"},
        BadScript{"MissingId", "after   # the greeting\n", "line 1: after needs a message id"},
        BadScript{"TrailingWord", "tap 4 5\n", "line 1: unexpected '5' after tap"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KeyScript, ReadsEveryCommandCommentsAndBlankLines) {
  std::vector<KeyCommand> commands;
  std::string error;
  // The last line has no newline and must still be read as a command.
  ASSERT_TRUE(sim::ParseKeyScript("# a comment\n\n  tap 4   # digit 1\npress 0x17\nrelease 23\n"
                                  "hold 12 9\nwait 250\nafter upd005\nbusy 6000",
                                  &commands, &error))
      << error;
  ASSERT_EQ(commands.size(), 7u);
  EXPECT_EQ(commands[0].kind, KeyCommand::kTap);
  EXPECT_EQ(commands[0].code, 4);
  EXPECT_EQ(commands[0].line, 3);
  EXPECT_EQ(commands[1].kind, KeyCommand::kPress);
  // Hexadecimal is accepted: 0x17 is 23.
  EXPECT_EQ(commands[1].code, 23);
  EXPECT_EQ(commands[2].kind, KeyCommand::kRelease);
  EXPECT_EQ(commands[3].kind, KeyCommand::kHold);
  EXPECT_EQ(commands[3].number, 9);
  EXPECT_EQ(commands[4].kind, KeyCommand::kWait);
  EXPECT_EQ(commands[4].number, 250);
  EXPECT_EQ(commands[5].kind, KeyCommand::kAfter);
  EXPECT_EQ(commands[5].messageId, "upd005");
  EXPECT_EQ(commands[6].kind, KeyCommand::kBusy);
  EXPECT_EQ(commands[6].number, 6000);
}

// One script line with the kind and scan code it must parse to.
struct KeyLine {
  const char* line;
  KeyCommand::Kind kind;
  int code;
};

// A bare number stays a scan code, as scripts written before key names were; digits are keyN.
TEST(KeyScript, NamesKeysBySymbolNameOrScanCode) {
  // "tap 5" is scan code 5 while "tap key5" is the digit's code, 11. In "tap # # yes" the first
  // '#' is the key and the second opens a comment; in "tap 22# yes" the '#' ends the number.
  // "refused" has code 0, which must not be taken for a missing key.
  const KeyLine table[] = {
      {"tap 5", KeyCommand::kTap, 5},           {"tap key5", KeyCommand::kTap, 11},
      {"tap key0", KeyCommand::kTap, 3},        {"tap 22", KeyCommand::kTap, 22},
      {"tap 0x17", KeyCommand::kTap, 23},       {"tap #", KeyCommand::kTap, 22},
      {"tap # # yes", KeyCommand::kTap, 22},    {"tap 22# yes", KeyCommand::kTap, 22},
      {"tap *", KeyCommand::kTap, 20},          {"press cancel", KeyCommand::kPress, 20},
      {"release confirm", KeyCommand::kRelease, 22}, {"press vol+", KeyCommand::kPress, 24},
      {"release vol-", KeyCommand::kRelease, 23},    {"tap leave-menu", KeyCommand::kTap, 60},
      {"tap refused", KeyCommand::kTap, 0},     {"hold # 3", KeyCommand::kHold, 22},
  };
  for (const KeyLine& row : table) {
    std::vector<KeyCommand> commands;
    std::string error;
    ASSERT_TRUE(sim::ParseKeyScript(row.line, &commands, &error)) << row.line << ": " << error;
    ASSERT_EQ(commands.size(), 1u) << row.line;
    EXPECT_EQ(commands[0].kind, row.kind) << row.line;
    EXPECT_EQ(commands[0].code, row.code) << row.line;
  }
  // The table has no column for the count, so the count of a hold on '#' is checked apart.
  std::vector<KeyCommand> hold;
  std::string error;
  ASSERT_TRUE(sim::ParseKeyScript("hold # 3", &hold, &error));
  EXPECT_EQ(hold[0].number, 3);
}

// One list of keys: a name or scan code given twice would make a script mean another key.
TEST(KeypadKeys, NamesSymbolsAndScanCodesAreEachGivenOnce) {
  // Names and symbols share one set, because a script may use either in the same place; a symbol
  // equal to another key's name would fail too.
  std::set<std::string> words;
  std::set<int> codes;
  for (const KeypadKey& key : kKeypadKeys) {
    EXPECT_TRUE(words.insert(key.name).second) << key.name;
    // A key may have no symbol.
    if (key.symbol) EXPECT_TRUE(words.insert(key.symbol).second) << key.symbol;
    EXPECT_TRUE(codes.insert(key.code).second) << key.name;
    // Compares addresses: the lookup must return the table's own entry, which is why the loop
    // takes key by reference.
    EXPECT_EQ(FindKeypadKey(key.name), &key);
  }
}

// The bytes a script sends, each with the simulated time it was sent at.
struct Played {
  // Guards both vectors, since a script thread may append while the test thread polls Count().
  std::mutex lock;
  std::vector<int> bytes;
  // Runs parallel to bytes: at[i] is the time of bytes[i].
  std::vector<int64_t> at;
  void operator()(unsigned char byte) {
    std::lock_guard<std::mutex> hold(lock);
    bytes.push_back(byte);
    at.push_back(sim::Now());
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return bytes.size();
  }
};

// A parse error is recorded as a failure but does not end the test; the caller still gets whatever
// was parsed.
std::vector<KeyCommand> Parse(const char* text) {
  std::vector<KeyCommand> commands;
  std::string error;
  EXPECT_TRUE(sim::ParseKeyScript(text, &commands, &error)) << error;
  return commands;
}

void Configure(double speed) {
  sim::Config config;
  config.speed = speed;
  // A failed ASSERT leaves this helper only, and the calling test goes on.
  ASSERT_TRUE(sim::Configure(config));
}

TEST(KeyScriptPlay, SendsMakeAndBreakCodesWithTheKeyboardsRepeatPace) {
  Configure(10);
  Played played;
  std::atomic<bool> stop{false};
  // std::ref makes the player write into this recorder; with its mutex, Played could not be
  // copied.
  ASSERT_TRUE(sim::PlayKeyScript(Parse("tap 4\npress 23\nrelease 23\nhold 12 9\nrelease 12\nwait 500\ntap 22\n"),
                                 std::ref(played), stop));
  // Places in the list: 0 and 1 are the tap, 2 and 3 press and release of 23 (0x97 is 23 + 0x80).
  // The hold's 10 make codes, one press and 9 repeats, fill 4 to 13, its release is 14, and the
  // last tap is 15 and 16.
  std::vector<int> bytes = {4, 0x84, 23, 0x97};
  for (int i = 0; i < 10; ++i) bytes.push_back(12);
  for (int b : {0x8C, 22, 0x96}) bytes.push_back(b);
  EXPECT_EQ(played.bytes, bytes);
  // The first repeat after the keyboard's delay, the others at its rate; then the wait.
  const size_t pressAt = 4;
  // Lower bounds only, as a sleeping thread may wake late but not early.
  EXPECT_GE(played.at[pressAt + 1] - played.at[pressAt], sim::kRepeatDelayMicros);
  // Measured from the press, so that lateness does not add up: for i = 6 the bound is the delay
  // plus one period.
  for (size_t i = pressAt + 2; i < pressAt + 10; ++i)
    EXPECT_GE(played.at[i] - played.at[pressAt], sim::kRepeatDelayMicros + static_cast<int64_t>(i - pressAt - 1) * sim::kRepeatPeriodMicros);
  // From the break code of 12 to the make code of 22 lies "wait 500", which is 500000
  // microseconds.
  EXPECT_GE(played.at[15] - played.at[14], 500000);
}

TEST(KeyScriptPlay, BusyMakesTheKeypadStatusNonZeroForItsSpell) {
  Configure(1);
  Played played;
  std::atomic<bool> stop{false};
  int64_t before = sim::Now();
  ASSERT_TRUE(sim::PlayKeyScript(Parse("busy 6000\n"), std::ref(played), stop));
  int64_t until = sim::SharedState().keypadBusyUntil.load();
  // The end is the moment of the command plus 6000 ms. That moment lies between before and now, so
  // the two checks enclose it without needing an exact time.
  EXPECT_GE(until, before + 6000000);
  EXPECT_LE(until, sim::Now() + 6000000);
}

TEST(KeyScriptPlay, AfterWaitsForEachStartOfTheMessageOnce) {
  Configure(1);
  Played played;
  std::atomic<bool> stop{false};
  sys::Trace("message", "\"id\":\"upd001\"");  // before the script: counts for the first after
  std::thread script([&] {
    sim::PlayKeyScript(Parse("after upd001\ntap 4\nafter upd001\ntap 6\n"), std::ref(played), stop);
  });
  while (played.Count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Neither this other id nor the upd001 already used may satisfy the second "after".
  sys::Trace("message", "\"id\":\"upd002\"");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // gives a wrong match its chance
  EXPECT_EQ(played.Count(), 2u);
  sys::Trace("message", "\"id\":\"upd001\"");
  script.join();
  // Read without the lock, as the join has ended the only writer.
  EXPECT_EQ(played.bytes, (std::vector<int>{4, 0x84, 6, 0x86}));
}

// "after A|B": a user who answers whichever of two prompts comes.
TEST(KeyScriptPlay, AfterEitherOfTwoWaitsForTheFirstThatStarts) {
  Configure(1);
  Played played;
  std::atomic<bool> stop{false};
  // The script may start before or after the traces below; a start traced before the script still
  // counts, so both orders give the same result.
  std::thread script([&] { sim::PlayKeyScript(Parse("after upd998|upd008\ntap 4\n"), std::ref(played), stop); });
  sys::Trace("message", "\"id\":\"upd099\"");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // gives a wrong match its chance
  EXPECT_EQ(played.Count(), 0u);
  sys::Trace("message", "\"id\":\"upd008\"");
  // Polls for at least two seconds at most, so a match that never comes ends in a failed
  // comparison instead of a hang.
  for (int i = 0; i < 2000 && played.Count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Lets a script still waiting for its message return, so that the join can finish.
  stop = true;
  script.join();
  EXPECT_EQ(played.bytes, (std::vector<int>{4, 0x84}));
}

TEST(KeyScriptPlay, StopsInsideALongWait) {
  Configure(1);
  Played played;
  std::atomic<bool> stop{false};
  // Starts as true, so the false expected below can only come from PlayKeyScript.
  bool finished = true;
  // The wait is over 27 hours at speed 1, so the join returns in time only if the wait itself
  // watches stop.
  std::thread script([&] { finished = sim::PlayKeyScript(Parse("wait 100000000\ntap 4\n"), std::ref(played), stop); });
  // May be set before the wait has begun or during it; the script must give up in both cases.
  stop = true;
  script.join();
  EXPECT_FALSE(finished);
  EXPECT_EQ(played.Count(), 0u);
}

}  // namespace
