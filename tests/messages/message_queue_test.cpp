// PlayMessage and the 64-request ring: appending, flushing, limits and the default language.
#include "audio/audio_internal.h"
#include "gtest/gtest.h"
#include "messages/message_ids.h"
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
  EXPECT_EQ(PlayMessage("upd001", "en", Queued::kKeep), 0);
  EXPECT_EQ(PlayMessage("upd002", "en", Queued::kKeep), 0);
  EXPECT_EQ(PlayMessage(nullptr, nullptr, Queued::kKeep), 0);  // nothing at all
  EXPECT_EQ(TakeQueued(), (Ids{"upd001", "upd002"}));
  PlayMessage("upd001", "en", Queued::kKeep);
  EXPECT_EQ(PlayMessage("upd003", "en", Queued::kFlush), 0);
  EXPECT_EQ(TakeQueued(), (Ids{"upd003"}));
  PlayMessage("upd001", "en", Queued::kKeep);
  EXPECT_EQ(PlayMessage(nullptr, nullptr, Queued::kFlush), 0);  // the plain flush
  EXPECT_EQ(TakeQueued(), Ids{});
}

TEST_F(MessageQueue, FlushAlsoEmptiesAudioQueue2AndClosesIt) {
  QueueAudioBlock(testsupport::BlockOf({1, 2}), 22050 | AUDIO_START, 2);
  PlayMessage(nullptr, nullptr, Queued::kFlush);
  EXPECT_EQ(AudioQueueCount(2), 0);
  QueueAudioBlock(testsupport::BlockOf({1, 2}), 22050, 2);  // the rest of the old message
  EXPECT_EQ(AudioQueueCount(2), 0);
}

TEST_F(MessageQueue, WarnsWhenNearlyFullAndRefusesWhenFull) {
  for (int i = 0; i < 54; ++i) ASSERT_EQ(PlayMessage("000001", "en", Queued::kKeep), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(PlayMessage("000002", "en", Queued::kKeep), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: only 10 spaces left in message queue\n");
  testing::internal::CaptureStderr();
  for (int i = 55; i < 64; ++i) ASSERT_EQ(PlayMessage("000003", "en", Queued::kKeep), 0);
  std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("only 1 spaces left"), std::string::npos) << warnings;
  testing::internal::CaptureStderr();
  EXPECT_EQ(PlayMessage("000004", "en", Queued::kKeep), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PlayMessage: queue is full\n");
  Ids taken = TakeQueued();
  ASSERT_EQ(taken.size(), 64u);
  EXPECT_EQ(taken[54], "000002");
  EXPECT_EQ(taken[63], "000003");
  // A full queue still takes a flushing request.
  for (int i = 0; i < 64; ++i) PlayMessage("000001", "en", Queued::kKeep);
  EXPECT_EQ(PlayMessage("upd005", "en", Queued::kFlush), 0);
  EXPECT_EQ(TakeQueued(), (Ids{"upd005"}));
}

TEST_F(MessageQueue, IdsAndLanguagesAreCutTo9AndTheDefaultLanguageFillsIn) {
  PlayMessage("abcdefghijkl", "languagexyz", Queued::kKeep);
  PlayMessage("upd005", nullptr, Queued::kKeep);
  SetDefaultLanguage("fr-fr");
  PlayMessage("upd006", nullptr, Queued::kKeep);
  PlayMessage("upd007", "de", Queued::kKeep);
  EXPECT_EQ(TakeQueued(true),
            (Ids{"abcdefghi/languagex", "upd005/", "upd006/fr-fr", "upd007/de"}));
}

// A failure said outranks whatever is asked after it: a later flush drops the rest and queues
// behind it. Each row: what waits (first the one the player has taken, when `taken`), the
// flushing request, what is then taken in order.
struct FailureRow {
  const char* name;
  Ids waiting;
  bool taken;  // the first of `waiting` is being played
  const char* flushing;
  Ids after;      // taken after the flush (the one being played not included)
  bool stillGoing;  // the message being played goes on
};

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class FailureOutranks : public MessageQueue, public testing::WithParamInterface<FailureRow> {};

TEST_P(FailureOutranks, ALaterFlushQueuesBehindIt) {
  const FailureRow& row = GetParam();
  for (const std::string& id : row.waiting) ASSERT_EQ(PlayMessage(id.c_str(), "en", Queued::kKeep), 0);
  if (row.taken) {
    TakeRequest();
    QueueAudioBlock(testsupport::BlockOf({1, 2}), 22050 | AUDIO_START | (row.stillGoing ? AUDIO_HOLD : 0),
                    kMessageAudioQueue);
  }
  EXPECT_EQ(PlayMessage(row.flushing, nullptr, Queued::kFlush), 0);
  if (row.taken) {
    EXPECT_EQ(MessageGoing(), row.stillGoing);
    // Its blocks already queued stay, and so does the rest of it, past the flush's barrier.
    QueueAudioBlock(testsupport::BlockOf({3, 4}), 22050 | (row.stillGoing ? AUDIO_HOLD : 0),
                    kMessageAudioQueue);
    EXPECT_EQ(AudioQueueCount(kMessageAudioQueue), row.stillGoing ? 2 : 0);
    MessageDone();
    AudioEntry entry;  // played out, as the output thread would
    while (AudioQueueCount(kMessageAudioQueue) != 0) {
      TakeNextEntry(&entry);
      FreeSampleBlock(entry.block);
    }
  }
  EXPECT_EQ(TakeQueued(), row.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureOutranks,
    testing::Values(FailureRow{"BusyAfterAWaitingFailure",
                               {msgid::kFlashError},
                               false,
                               msgid::kBusy,
                               {msgid::kFlashError, msgid::kBusy},
                               false},
                    FailureRow{"RefusedKeyDropsOnlyTheRest",
                               {msgid::kWritingStarts, msgid::kFlashError, "000005",
                                msgid::kMessagesFailed, msgid::kUpdateStops, "P00250"},
                               false,
                               msgid::kKeyRefused,
                               {msgid::kFlashError, msgid::kMessagesFailed, msgid::kKeyRefused},
                               false},
                    FailureRow{
                        "PlainFlushKeepsTheFailure",
                        {msgid::kWritingTakesTime, msgid::kMessagesFailed, msgid::kUpdateStops},
                        false,
                        nullptr,
                        {msgid::kMessagesFailed},
                        false},
                    FailureRow{"FailureBeingSaidGoesOn",
                               {msgid::kFlashError, msgid::kFirmwareEnd},
                               true,
                               msgid::kBusy,
                               {msgid::kBusy},
                               true},
                    FailureRow{"OtherPromptBeingSaidStops",
                               {msgid::kWritingTakesTime, msgid::kFlashError},
                               true,
                               msgid::kBusy,
                               {msgid::kFlashError, msgid::kBusy},
                               false},
                    FailureRow{"NothingOfAFailureLeftToKeep",
                               {msgid::kFirmwareDone, msgid::kFirmwareEnd},
                               false,
                               msgid::kBusy,
                               {msgid::kBusy},
                               false}),
    [](const testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

// Failures wrapped round the end of the ring keep their order when the flush packs them.
TEST_F(MessageQueue, FailuresAcrossTheRingsEndKeepTheirOrder) {
  for (int i = 0; i < 60; ++i) PlayMessage("000001", "en", Queued::kKeep);
  for (int i = 0; i < 60; ++i) {
    TakeRequest();
    MessageDone();
  }
  for (const char* id : {"upd029", "000002", "upd023", "000003", "upd023", "upd029"})
    PlayMessage(id, "en", Queued::kKeep);  // slots 60 to 63, then 0 and 1
  PlayMessage("upd027", nullptr, Queued::kFlush);
  EXPECT_EQ(TakeQueued(), (Ids{"upd029", "upd023", "upd023", "upd029", "upd027"}));
}

}  // namespace
