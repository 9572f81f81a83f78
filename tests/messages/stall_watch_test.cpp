// When a wait for sound gives up: sound that stood still for the stall time, watched over
// enough polls, unless its threads were kept from a processor meanwhile.
#include "messages/stall_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int64_t kStall = 3000000;
constexpr int64_t kPoll = 20000;
constexpr int64_t kStallPolls = kStall / kPoll / 2;

struct StallCase {
  const char* name;
  int64_t pollMicros;           // device time between the waiter's polls
  std::vector<int64_t> keptAt;  // what the kernel says at each time-up, in turn (last repeats)
  int64_t givesUpBy;            // device time by which the wait gives up; -1: not in 20 s
};

class StallRule : public testing::TestWithParam<StallCase> {};

// Polls a sound that never moves for 20 s of device time; when did the wait give up?
int64_t GivesUpAt(const StallCase& c) {
  StallWatch watch(kStall, kStallPolls);
  watch.Moved(0);
  size_t asked = 0;
  for (int64_t now = 0; now <= 20000000; now += c.pollMicros) {
    auto kept = [&] { return c.keptAt[std::min(asked++, c.keptAt.size() - 1)]; };
    if (watch.Stalled(now, kept)) return now;
  }
  return -1;
}

TEST_P(StallRule, GivesUpOnlyOnSoundThatCouldHaveMoved) {
  const StallCase& c = GetParam();
  const int64_t at = GivesUpAt(c);
  if (c.givesUpBy < 0) {
    EXPECT_EQ(at, -1);
  } else {
    EXPECT_GT(at, kStall);
    EXPECT_LE(at, c.givesUpBy);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StallRule,
    testing::Values(
        // A parked service: nothing waits for a processor, the stall time ends the wait.
        StallCase{"ParkedService", kPoll, {0}, kStall + kPoll},
        // Wake-ups alone cost less than a processor's wait: still a stall.
        StallCase{"OnlyWakeUps", kPoll, {StallWatch::kKeptWaitingMicros - 1}, kStall + kPoll},
        // Threads kept from the processor: the stall time starts over each time.
        StallCase{"KeptFromTheProcessor", kPoll, {StallWatch::kKeptWaitingMicros}, -1},
        // Kept once, then parked: a second stall time ends the wait.
        StallCase{"KeptThenParked", kPoll, {5000, 0}, 2 * (kStall + kPoll)},
        // A waiter that polled only a few times has not watched the sound stand still (it
        // was held off the processor itself): 20 s in polls of 0.75 s are too few.
        StallCase{"WaiterHeldOff", kStall / 4, {0}, -1}),
    [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

}  // namespace
