// The key reader and the key ring, driven byte by byte through a pseudo-terminal keypad.
#include "input/keypad.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_sound.h"
#include "gtest/gtest.h"
#include "keypad_rig.h"
#include "platform/sim/sim.h"
#include "platform/sys.h"

namespace {

using keypadtest::KeypadRig;
using keypadtest::Taps;
using Bytes = std::vector<unsigned char>;

std::vector<fakesound::Call> CallsNamed(const std::string& what) {
  std::vector<fakesound::Call> found;
  for (const auto& call : fakesound::Calls())
    if (call.what == what) found.push_back(call);
  return found;
}

int Count(const std::vector<std::string>& lines, const std::string& what) {
  int n = 0;
  for (const auto& line : lines) n += line.find(what) != std::string::npos;
  return n;
}

// Waits (a generous bound, not a timing check) until `done` holds.
template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Pops `count` events, or fewer up to KEY_NO_MORE, on a thread of its own: false when PopKey
// still waits after the bound, so a wait for keys that cannot come fails instead of hanging.
bool PopEvents(int count, std::vector<int>* events) {
  struct Popped {
    std::mutex lock;
    std::vector<int> events;
    std::atomic<bool> done{false};
  };
  auto popped = std::make_shared<Popped>();
  std::thread popper([popped, count] {
    for (int i = 0; i < count; ++i) {
      int event = PopKey();
      std::lock_guard<std::mutex> hold(popped->lock);
      popped->events.push_back(event);
      if (event == KEY_NO_MORE) break;
    }
    popped->done = true;
  });
  bool returned = Eventually([&] { return popped->done.load(); });
  if (returned) {
    popper.join();
  } else {
    popper.detach();  // left waiting in PopKey until the test ends
  }
  std::lock_guard<std::mutex> hold(popped->lock);
  *events = popped->events;
  return returned;
}

struct ByteCase {
  const char* name;
  Bytes bytes;
  std::vector<int> events;
  int clicks;
};

void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

class ScanKeys : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ScanKeys, TurnsBytesIntoEvents) {
  const ByteCase& c = GetParam();
  KeypadRig rig;
  rig.Start();
  rig.Send(c.bytes);
  EXPECT_EQ(rig.EventsUpToSentinel(), c.events);
  EXPECT_EQ(fakesound::Clicks(), c.clicks);
}

Bytes Repeat(unsigned char byte, int times) { return Bytes(static_cast<size_t>(times), byte); }
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanKeys,
    ::testing::Values(
        ByteCase{"QuickPressAndRelease", {4, 0x84}, {0x104, 0x404}, 1},
        ByteCase{"ReleaseAlone", {0x84}, {0x404}, 0},
        ByteCase{"TwoTapsTwoClicks", Taps({23, 23}), {279, 1047, 279, 1047}, 2},
        // press plus nine auto-repeats: one held event, at the sixth make code
        ByteCase{"HoldThroughNineRepeats", Join({Repeat(12, 10), {0x8C}}), {268, 524, 1036}, 1},
        ByteCase{"FiveMakeCodesAreNotAHold", Join({Repeat(7, 5), {0x87}}), {263, 1031}, 1},
        ByteCase{"SecondKeyWhileHeldIsARepeat", {12, 12, 16, 16, 0x90, 0x8C}, {268, 1040, 1036}, 1},
        // the counter belongs to the keypad: the second key's make codes complete the hold
        ByteCase{"HeldEventTakesTheSixthCodesKey", {12, 16, 16, 16, 16, 16, 0x8C}, {268, 528, 1036}, 1},
        ByteCase{"AnyReleaseStartsAFreshHold", {12, 12, 0x90, 16, 0x90}, {268, 1040, 272, 1040}, 2}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KeyRing, SixteenWaitingEventsDropTheNextAndSayTheRefusal) {
  KeypadRig rig;
  rig.Start();
  ::testing::internal::CaptureStdout();
  rig.Send(Taps({4, 5, 6, 7, 10, 11, 12, 15, 16}));  // 18 events, two too many
  ASSERT_TRUE(Eventually([] { return CallsNamed("PlayMessage").size() == 2; }));
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("KeyBoard Buffer Full\nKeyBoard Buffer Full\n"), std::string::npos) << out;
  for (const auto& call : CallsNamed("PlayMessage")) EXPECT_EQ(call, (fakesound::Call{"PlayMessage", "101165", 0}));

  std::vector<int> kept;
  for (int i = 0; i < 16; ++i) kept.push_back(PopKey());
  std::vector<int> expected;
  for (int code : {4, 5, 6, 7, 10, 11, 12, 15}) {
    expected.push_back(KEY_PRESS | code);
    expected.push_back(KEY_RELEASE | code);
  }
  EXPECT_EQ(kept, expected);
  // The dropped tap of 16 is gone; the ring takes events again.
  rig.Send(Taps({17}));
  EXPECT_EQ(rig.EventsUpToSentinel(), (std::vector<int>{KEY_PRESS | 17, KEY_RELEASE | 17}));
}

TEST(KeyRing, WrapsAroundWithoutLosingOrder) {
  KeypadRig rig;
  rig.Start();
  const std::vector<int> codes = {3, 21, 22, 26, 27, 29, 60};
  std::vector<int> expected;
  for (int code : codes) {
    expected.push_back(KEY_PRESS | code);
    expected.push_back(KEY_RELEASE | code);
  }
  for (int round = 0; round < 5; ++round) {  // 15 events a round: the indexes wrap each time
    rig.Send(Taps(codes));
    EXPECT_EQ(rig.EventsUpToSentinel(), expected) << "round " << round;
  }
}

TEST(SetKeyboard, PutsTheKeypadInMediumRawModeAndRestoreUndoesIt) {
  KeypadRig rig;
  int probe = ::open(rig.SlavePath().c_str(), O_RDONLY | O_NOCTTY);
  struct termios before;
  ASSERT_EQ(::tcgetattr(probe, &before), 0);

  // Typed before the set-up (a whole line, so that the line discipline has it when poll
  // says so): the set-up discards it.
  rig.Send({12, '\n'});
  struct pollfd typed = {probe, POLLIN, 0};
  ASSERT_EQ(::poll(&typed, 1, 30000), 1);
  rig.Start();
  EXPECT_EQ(sim::SharedState().keypadMode.load(), K_MEDIUMRAW);
  struct termios raw;
  ASSERT_EQ(::tcgetattr(probe, &raw), 0);
  EXPECT_EQ(raw.c_iflag, 0u);
  EXPECT_EQ(raw.c_lflag & (ISIG | ICANON | ECHO), 0u);
  EXPECT_EQ(raw.c_lflag & ~(ISIG | ICANON | ECHO), before.c_lflag & ~(ISIG | ICANON | ECHO));
  EXPECT_EQ(raw.c_oflag, before.c_oflag);
  EXPECT_EQ(raw.c_cflag, before.c_cflag);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 1);
  EXPECT_EQ(rig.EventsUpToSentinel(), std::vector<int>{});
  EXPECT_EQ(Count(rig.Log(), "\"event\":\"keyboard_leds\",\"leds\":2"), 1);

  RestoreKeyboard();  // cancels the reader in its read; a hang here is the fault
  EXPECT_EQ(sim::SharedState().keypadMode.load(), K_XLATE);
  struct termios after;
  ASSERT_EQ(::tcgetattr(probe, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
  ::close(probe);
}

TEST(SetKeyboard, FailingKeyboardRequestsAreReportedAndKeysStillArrive) {
  KeypadRig rig;
  // The bare pseudo-terminal, not the modelled keypad: every keyboard request fails.
  int fd = ::open(rig.SlavePath().c_str(), O_RDONLY | O_NOCTTY);
  ::testing::internal::CaptureStdout();
  SetKeyboard(fd);
  rig.Send(Taps({6}));
  std::vector<int> events = rig.EventsUpToSentinel();
  RestoreKeyboard();
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(events, (std::vector<int>{262, 1030}));
  for (const char* line : {"KDGKBMODE: Inappropriate ioctl for device\n",
                           "KDSKBMODE1: Inappropriate ioctl for device\n",
                           "KDSKBMODE2: Inappropriate ioctl for device\n",
                           "KDSKBMODE: Inappropriate ioctl for device\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_NE(out.find("ScanKeys thread=" + std::to_string(::getpid()) + "\n"), std::string::npos) << out;
}

TEST(ScanKeysReadFailure, CountsAsTheByteZeroAndRestoreStillEndsTheReader) {
  KeypadRig rig;
  rig.Start();
  ::testing::internal::CaptureStdout();
  ::close(rig.Master());  // the line is gone: every read ends at once without a byte
  // A press of code 0 on a fresh hold, then the held event of the sixth failed read.
  int first = PopKey();
  int second = PopKey();
  RestoreKeyboard();
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, 256);
  EXPECT_EQ(second, 512);
  EXPECT_NE(out.find("Read Keyboard: "), std::string::npos) << out;
  EXPECT_EQ(fakesound::Clicks(), 1);
}

// Every read fails: the reader pauses after each failure and gives up after ten in a row,
// and then the key dispatch gets KEY_NO_MORE at once, every time, instead of waiting.
TEST(ScanKeysReadFailure, ReaderGivesUpAfterTenAndNoKeyIsWaitedFor) {
  KeypadRig rig(50, {{"keypad-read-error", {}}});
  const int clicksBefore = fakesound::Clicks();
  ::testing::internal::CaptureStdout();
  rig.Start();
  std::vector<int> events;
  bool returned = PopEvents(8, &events);
  std::vector<int> again;
  bool returnedAgain = returned && PopEvents(1, &again);
  RestoreKeyboard();  // the reader has ended: nothing to wait for
  ResumeKeyboard();   // a keypad that failed for good is not read again
  RestoreKeyboard();  // would wait for a reader started again until it printed its first line
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(returned) << "PopKey waits after the reader gave up\n" << out.substr(0, 2000);
  // The failed reads count as the byte 0: a press (one click), its held event at the sixth.
  EXPECT_EQ(events, (std::vector<int>{KEY_PRESS | 0, KEY_HELD | 0, KEY_NO_MORE}));
  EXPECT_TRUE(returnedAgain);
  EXPECT_EQ(again, std::vector<int>{KEY_NO_MORE});
  EXPECT_EQ(fakesound::Clicks() - clicksBefore, 1);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(Count(lines, "Read Keyboard: Input/output error"), 10) << out.substr(0, 2000);
  EXPECT_EQ(Count(lines, "Read Keyboard: giving up"), 1) << out.substr(0, 2000);
  EXPECT_EQ(Count(lines, "Read Keyboard"), 11) << out.substr(0, 2000);
  EXPECT_EQ(lines.back(), "Read Keyboard: giving up") << out.substr(0, 2000);
  EXPECT_EQ(Count(lines, "does not end"), 0);
  EXPECT_EQ(Count(lines, "ScanKeys thread="), 1);
  // The failed reads, at least the pause apart on the device's clock.
  const std::regex failed(R"("t_ms":([0-9.]+),"event":"keypad_read","result":"fault")");
  std::vector<double> readsMs;
  for (const auto& line : rig.Log()) {
    std::smatch m;
    if (std::regex_search(line, m, failed)) readsMs.push_back(std::stod(m[1].str()));
  }
  EXPECT_EQ(readsMs.size(), 10u);
  for (size_t i = 1; i < readsMs.size(); ++i) EXPECT_GE(readsMs[i] - readsMs[i - 1], 100.0) << i;
  EXPECT_EQ(sim::SharedState().keypadMode.load(), K_XLATE);
}

// A keypad opened without blocking answers EAGAIN while no byte waits: no failure, no line,
// and the keys typed afterwards still arrive.
TEST(ScanKeysReadFailure, NoByteYetIsNoFailure) {
  KeypadRig rig(50);
  int fd = sys::Open("/dev/kb", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ::testing::internal::CaptureStdout();
  SetKeyboard(fd);
  sys::Sleep(3000000);  // device time: far more empty reads than the failures the reader takes
  Bytes typed = Taps({6});
  typed.push_back(keypadtest::kSentinel);
  rig.Send(typed);
  std::vector<int> events;
  bool returned = PopEvents(3, &events);
  RestoreKeyboard();
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(returned);
  EXPECT_EQ(events, (std::vector<int>{KEY_PRESS | 6, KEY_RELEASE | 6, keypadtest::kSentinelEvent}));
  EXPECT_EQ(out.find("Read Keyboard"), std::string::npos) << out.substr(0, 2000);
}

TEST(WaitKeypadReady, ReturnsAtOnceWithoutSpeakingWhenTheDriverAllows) {
  KeypadRig rig;
  rig.Start();
  WaitKeypadReady();
  EXPECT_TRUE(fakesound::Calls().empty());
  EXPECT_EQ(Count(rig.Log(), "\"event\":\"keypad_status\""), 1);
}

// While the driver forbids it, "upd009" is appended once per 51 status requests, that is
// after 50 sleeps of 100 ms; the request is asked again at once after each spell.
TEST(WaitKeypadReady, RepeatsUpd009AboutEveryFiveSecondsUntilTheDriverAllows) {
  KeypadRig rig(200);
  rig.Start();
  sim::SharedState().keypadBusyUntil = sim::Now() + 12000000;
  WaitKeypadReady();
  EXPECT_GE(sim::Now(), sim::SharedState().keypadBusyUntil.load());

  auto said = CallsNamed("PlayMessage");
  ASSERT_GE(said.size(), 1u);
  ASSERT_LE(said.size(), 3u);
  for (size_t i = 0; i < said.size(); ++i) {
    EXPECT_EQ(said[i], (fakesound::Call{"PlayMessage", "upd009", 1}));
    if (i > 0) {
      EXPECT_GE(said[i].atMicros - said[i - 1].atMicros, 5000000);
    }
  }
  // The order of requests and messages in the device log.
  std::string answers;
  for (const auto& line : rig.Log()) {
    if (line.find("\"keypad_status\",\"answer\":1") != std::string::npos) answers += '1';
    if (line.find("\"keypad_status\",\"answer\":0") != std::string::npos) answers += '0';
    if (line.find("\"event\":\"message\"") != std::string::npos) answers += 'M';
  }
  // Full spells of 51 requests, then the last one: fewer than 50 busy answers and a 0 that
  // ends the retries, or all 50; then the request that returns.
  std::regex order("(1M1{50})*1M(1{0,49}00|1{50}0)");
  EXPECT_TRUE(std::regex_match(answers, order)) << answers;
  EXPECT_EQ(std::count(answers.begin(), answers.end(), 'M'), static_cast<long>(said.size()));
}

// A reader caught outside its read (here in a click that never returns) cannot be
// cancelled: RestoreKeyboard gives up on it after a while instead of waiting for ever, and a
// reader started again afterwards reads the keys.
TEST(RestoreKeyboard, EndsWhenTheReaderIsStuckOutsideItsRead) {
  KeypadRig rig;
  rig.Start();
  fakesound::HoldClicks(true);
  rig.Send({4});
  ASSERT_TRUE(Eventually([] { return fakesound::Clicks() == 1; }));
  ::testing::internal::CaptureStdout();
  std::atomic<bool> restored{false};
  std::thread restore([&] {
    RestoreKeyboard();
    restored = true;
  });
  bool ended = Eventually([&] { return restored.load(); });
  fakesound::HoldClicks(false);  // lets a stuck RestoreKeyboard finish, so the test ends
  restore.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ended) << "RestoreKeyboard waited on the stuck reader";
  EXPECT_NE(out.find("ScanKeys: does not end"), std::string::npos) << out;
}

// The hand-over (on the signal thread) may stop the reader while the main thread starts it:
// the stop waits for the start, so it never joins a thread whose handle is not there yet.
TEST(RestoreKeyboard, RacesWithSetKeyboardSafely) {
  KeypadRig rig;
  int fd = rig.Start();
  ::testing::internal::CaptureStdout();
  for (int round = 0; round < 200; ++round) {
    RestoreKeyboard();
    std::thread start([fd] { SetKeyboard(fd); });
    RestoreKeyboard();
    start.join();
  }
  RestoreKeyboard();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("does not end"), std::string::npos) << out;
}

// After a hand-over whose exec failed, the reader that RestoreKeyboard stopped reads again.
TEST(ResumeKeyboard, StartsTheStoppedReaderAgain) {
  KeypadRig rig;
  rig.Start();
  ::testing::internal::CaptureStdout();
  RestoreKeyboard();
  ResumeKeyboard();
  rig.Send(Taps({4}));
  std::vector<int> events = rig.EventsUpToSentinel();
  RestoreKeyboard();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(events, (std::vector<int>{0x104, 0x404}));
}

}  // namespace
