// PlayMessage and the 64-request ring: appending, flushing, limits and the default language.
#include "gtest/gtest.h"
#include "queued_messages.h"

namespace {

using testsupport::TakeQueued;
using Ids = std::vector<std::string>;

class MessageQueue : public ::testing::Test {
 protected:
  // The tests count on requests staying in the ring until TakeQueued collects them.
  void SetUp() override { testsupport::StartQueuesOnly(); }
};

TEST_F(MessageQueue, KeepAppendsAndZeroFlushesFirst) {
  EXPECT_EQ(PlayMessage("upd001", "en", 1), 0);
  EXPECT_EQ(PlayMessage("upd002", "en", 1), 0);
  EXPECT_EQ(PlayMessage(nullptr, nullptr, 1), 0);  // nothing at all
  EXPECT_EQ(TakeQueued(), (Ids{"upd001", "upd002"}));
  PlayMessage("upd001", "en", 1);
  EXPECT_EQ(PlayMessage("upd003", "en", 0), 0);
  EXPECT_EQ(TakeQueued(), (Ids{"upd003"}));
  PlayMessage("upd001", "en", 1);
  EXPECT_EQ(PlayMessage(nullptr, nullptr, 0), 0);  // the plain flush
  EXPECT_EQ(TakeQueued(), Ids{});
}

TEST_F(MessageQueue, FlushAlsoEmptiesAudioQueue2AndClosesIt) {
  // AUDIO_START is combined with the sample rate in one argument and marks the first block of a
  // message, which opens the queue.
  QueueAudioBlock(testsupport::BlockOf({1, 2}), 22050 | AUDIO_START, 2);
  PlayMessage(nullptr, nullptr, 0);
  EXPECT_EQ(AudioQueueCount(2), 0);
  // Without AUDIO_START this block cannot reopen the flushed queue, so it is dropped and the count
  // stays 0. Otherwise the tail of a cut-off message would still be heard.
  QueueAudioBlock(testsupport::BlockOf({1, 2}), 22050, 2);  // the rest of the old message
  EXPECT_EQ(AudioQueueCount(2), 0);
}

TEST_F(MessageQueue, WarnsWhenNearlyFullAndRefusesWhenFull) {
  for (int i = 0; i < 54; ++i) ASSERT_EQ(PlayMessage("000001", "en", 1), 0);
  testing::internal::CaptureStderr();
  // The warning counts the free places before this request goes in: 64 - 54 = 10. The request is
  // still accepted.
  EXPECT_EQ(PlayMessage("000002", "en", 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: only 10 spaces left in message queue\n");
  testing::internal::CaptureStderr();
  // The last pass, i = 63, finds one free place and fills the ring.
  for (int i = 55; i < 64; ++i) ASSERT_EQ(PlayMessage("000003", "en", 1), 0);
  std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("only 1 spaces left"), std::string::npos) << warnings;
  testing::internal::CaptureStderr();
  EXPECT_EQ(PlayMessage("000004", "en", 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PlayMessage: queue is full\n");
  Ids taken = TakeQueued();
  // The refused request left nothing behind and overwrote nothing: "000002" sits at index 54 as
  // the 55th entry, and the last is still "000003".
  ASSERT_EQ(taken.size(), 64u);
  EXPECT_EQ(taken[54], "000002");
  EXPECT_EQ(taken[63], "000003");
  // A full queue still takes a flushing request.
  for (int i = 0; i < 64; ++i) PlayMessage("000001", "en", 1);
  // Keep 0 empties the ring before the request is added, so being full is no reason to refuse it.
  EXPECT_EQ(PlayMessage("upd005", "en", 0), 0);
  EXPECT_EQ(TakeQueued(), (Ids{"upd005"}));
}

// The default language is filled in when the request is queued, not when it is taken. "upd005" was
// queued before SetDefaultLanguage and keeps an empty language, while "upd006" gets "fr-fr". An
// explicit language such as "de" wins over the default.
TEST_F(MessageQueue, IdsAndLanguagesAreCutTo9AndTheDefaultLanguageFillsIn) {
  PlayMessage("abcdefghijkl", "languagexyz", 1);
  PlayMessage("upd005", nullptr, 1);
  SetDefaultLanguage("fr-fr");
  PlayMessage("upd006", nullptr, 1);
  PlayMessage("upd007", "de", 1);
  EXPECT_EQ(TakeQueued(true),
            (Ids{"abcdefghi/languagex", "upd005/", "upd006/fr-fr", "upd007/de"}));
}

}  // namespace
