// Spoken numbers and pauses: the ids they queue.
#include <climits>
#include <future>

#include "gtest/gtest.h"
#include "input/key_click.h"
#include "messages/numbers.h"
#include "queued_messages.h"

namespace {

using testsupport::TakeQueued;
using Ids = std::vector<std::string>;

// No thread consumes requests here, so what a test reads back is just what its own calls queued,
// with no timing involved.
class Numbers : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::StartQueuesOnly(); }
};

TEST_F(Numbers, SayNumberQueuesTheWordsOfTheNumber) {
  struct Case {
    long n;
    Ids words;
  };
  // Up to 99 a number is one id; above that it splits into groups, so 342 gives 3, 001310, 42. A
  // single hundred or thousand has its own id with no leading 1, yet a million keeps its 000001.
  // The count of millions is itself spoken as a number: INT_MIN is 2147 millions, then 483648.
  const Case cases[] = {
      {0, {"000000"}},
      {7, {"000007"}},
      {99, {"000099"}},
      {100, {"001320"}},
      {101, {"001320", "000001"}},
      {200, {"000002", "001310"}},
      {342, {"000003", "001310", "000042"}},
      {1000, {"001330"}},
      {1010, {"001330", "000010"}},
      {1999, {"001330", "000009", "001310", "000099"}},
      {2000, {"000002", "001340"}},
      {21000, {"000021", "001340"}},
      {100000, {"001320", "001340"}},
      {1000000, {"000001", "001350"}},
      {2500000, {"000002", "001350", "000005", "001310", "001340"}},
      {-5, {"001010", "000005"}},
      {INT_MIN, {"001010", "000002", "001340", "001320", "000047", "001350", "000004", "001310",
                 "000083", "001340", "000006", "001310", "000048"}},
#if LONG_MAX > INT_MAX  // on the device long is 32 bits, and LONG_MIN is INT_MIN again
      {LONG_MIN, {"001010", "000009", "001350", "000002", "001310", "000023", "001340",
                  "000003", "001310", "000072", "001350", "000036", "001340", "000008",
                  "001310", "000054", "001350", "000007", "001310", "000075", "001340",
                  "000008", "001310", "000008"}},
#endif
  };
  for (const Case& c : cases) {
    for (int keep : {0, 1}) {
      PlayMessage("before", "en", Queued::kKeep);
      EXPECT_EQ(SayNumber(c.n, nullptr, keep), 0) << c.n;
      // With keep 0 only the earlier request may go: the flush belongs to the first word, or later
      // words would wipe out the ones before them.
      Ids expected = keep ? Ids{"before"} : Ids{};
      expected.insert(expected.end(), c.words.begin(), c.words.end());
      EXPECT_EQ(TakeQueued(), expected) << c.n << " keep " << keep;
    }
  }
}

TEST_F(Numbers, SayNumberStopsWhenTheQueueIsFullAndKeepsWhatItQueued) {
  // These 62 leave two places of 64, and 342 needs three words, so the third is refused.
  for (int i = 0; i < 62; ++i) PlayMessage("upd001", "en", Queued::kKeep);
  testing::internal::CaptureStderr();
  EXPECT_EQ(SayNumber(342, "fr", 1), -1);
  testing::internal::GetCapturedStderr();
  Ids taken = TakeQueued(true);
  ASSERT_EQ(taken.size(), 64u);
  EXPECT_EQ(taken[62], "000003/fr");
  EXPECT_EQ(taken[63], "001310/fr");
}

TEST_F(Numbers, SayPauseQueuesAPauseIdUpTo99999) {
  struct Case {
    long ms;
    int keep;
    int result;
    Ids queued;  // after "before" was queued
  };
  // The id is P and five zero-padded digits, so 100000 does not fit. Its case passes keep 0 to
  // show that the range is checked before the flush.
  const Case cases[] = {
      {250, 0, 0, {"P00250"}},
      {0, 1, 0, {"before", "P00000"}},
      {99999, 1, 0, {"before", "P99999"}},
      {100000, 0, -1, {"before"}},  // refused: nothing flushed either
  };
  for (const Case& c : cases) {
    PlayMessage("before", "en", Queued::kKeep);
    EXPECT_EQ(SayPause(c.ms, c.keep), c.result) << c.ms;
    EXPECT_EQ(TakeQueued(), c.queued) << c.ms;
  }
}

TEST_F(Numbers, KeyClickWithoutSoundOutputNeverBlocksTheCaller) {
  // The clicks run on another thread so that a blocked call shows up as a timeout below.
  auto clicks = std::async(std::launch::async, [] {
    for (int i = 0; i < 5; ++i) KeyClick();
  });
  ASSERT_EQ(clicks.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(AudioQueueCount(3), 0);
}

}  // namespace
