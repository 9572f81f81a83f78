// The audio queues without an output thread (the sound device is absent), so that what is
// queued stays put: counts, the flush barrier and the free slots it gives back.
#include <future>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "gtest/gtest.h"
#include "simulated_sound.h"

namespace {

using testsupport::BlockOf;

class AudioQueues : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ConfigureSimulatedSound(1.0, {{"dsp-absent", {}}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(InitAudio(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "open(\"/dev/dsp\"): No such file or directory\n");
    EXPECT_FALSE(AudioOutputRunning());
  }

  // Runs `work`, failing (instead of hanging) when it blocks on a queue.
  static void WithoutBlocking(const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "blocked on a full queue";
  }
};

TEST_F(AudioQueues, FlushEmptiesTheQueueAndDropsTheRestOfTheFlushedSound) {
  QueueAudioBlock(BlockOf({1, 2}), 22050 | AUDIO_START, 2);
  QueueAudioBlock(BlockOf({3, 4}), 22050, 2);
  EXPECT_EQ(AudioQueueCount(2), 2);
  FlushAudioQueue(2);
  EXPECT_EQ(AudioQueueCount(2), 0);
  // More than the queue holds: each dropped block gives its slot back.
  WithoutBlocking([] {
    for (int i = 0; i < 25; ++i) QueueAudioBlock(BlockOf({5, 6}), 22050, 2);
  });
  EXPECT_EQ(AudioQueueCount(2), 0);
  QueueAudioBlock(BlockOf({7, 8}), 22050 | AUDIO_START, 2);  // the next sound reopens it
  QueueAudioBlock(BlockOf({9, 10}), 22050, 2);
  EXPECT_EQ(AudioQueueCount(2), 2);
}

TEST_F(AudioQueues, FlushFreesAProducerBlockedOnAFullQueue) {
  for (int i = 0; i < 2; ++i) QueueAudioBlock(BlockOf({1}), 22050, 3);
  auto producer = std::async(std::launch::async,
                             [] { QueueAudioBlock(BlockOf({2}), 22050 | AUDIO_START, 3); });
  // The producer waits for a slot; a flush gives both back.
  EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  FlushAudioQueue(3);
  ASSERT_EQ(producer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(AudioQueueCount(3), 1);
}

TEST_F(AudioQueues, QueuesAreIndependent) {
  QueueAudioBlock(BlockOf({1}), 22050 | AUDIO_START, 1);
  QueueAudioBlock(BlockOf({1}), 22050 | AUDIO_START, 2);
  FlushAudioQueue(2);
  EXPECT_EQ(AudioQueueCount(1), 1);
  QueueAudioBlock(BlockOf({1}), 22050, 1);  // queue 1 was never closed
  EXPECT_EQ(AudioQueueCount(1), 2);
}

// A sound heard whole (a failure said): a flush keeps its blocks, in order, before it, lets
// the rest of it through the barrier, and the clicks wait until it has been taken.
TEST_F(AudioQueues, HeldBlocksOutlastAFlushAndKeepTheClicksWaiting) {
  QueueAudioBlock(BlockOf({1}), 22050 | AUDIO_START, 2);
  QueueAudioBlock(BlockOf({2}), 22050 | AUDIO_START | AUDIO_HOLD, 2);
  QueueAudioBlock(BlockOf({3}), 22050, 2);
  QueueAudioBlock(BlockOf({4}), 22050 | AUDIO_HOLD, 2);
  FlushAudioQueue(2);
  EXPECT_EQ(AudioQueueCount(2), 2);
  WithoutBlocking([] {
    QueueAudioBlock(BlockOf({5}), 22050 | AUDIO_HOLD, 2);  // the held sound goes on
    for (int i = 0; i < 25; ++i) QueueAudioBlock(BlockOf({6}), 22050, 2);  // dropped
    QueueAudioBlock(BlockOf({7}), 22050 | AUDIO_START, 2);
  });
  QueueAudioBlock(BlockOf({8}), 22050 | AUDIO_START, 3);  // a click
  std::vector<std::pair<int, int>> played;  // queue, first sample
  for (int i = 0; i < 5; ++i) {
    AudioEntry entry;
    int queue = TakeNextEntry(&entry);
    played.emplace_back(queue, entry.block->Samples()[0]);
    FreeSampleBlock(entry.block);
  }
  EXPECT_EQ(played, (std::vector<std::pair<int, int>>{{2, 2}, {2, 4}, {2, 5}, {3, 8}, {2, 7}}));
  // The slots the flush freed are free: the queue takes its capacity again.
  WithoutBlocking([] {
    for (int i = 0; i < 20; ++i) QueueAudioBlock(BlockOf({9}), 22050 | AUDIO_START, 2);
  });
}

}  // namespace
