// The mixer: levels derived from the volume, the treble, and the volume steps.
#include "audio/audio.h"
#include "audio/mixer.h"
#include "gtest/gtest.h"
#include "input/volume_keys.h"
#include "messages/message_queue.h"
#include "messages/messages.h"
#include "simulated_sound.h"

namespace {

using testsupport::LogLines;

// Ends without the closing brace of the log record, because Levels() cuts that brace off its
// lines; with it the two would not compare equal.
std::string Level(const char* channel, int left, int right) {
  return "\"channel\":\"" + std::string(channel) + "\",\"left\":" + std::to_string(left) +
         ",\"right\":" + std::to_string(right);
}

// Takes the requests off the queue as it reads them, so a call reports what was queued since the
// last one and leaves the queue empty.
std::vector<std::string> Said() {
  std::vector<std::string> ids;
  while (MessagesBusy()) {
    ids.push_back(TakeRequest().id);
    MessageDone();
  }
  return ids;
}

class MixerTest : public ::testing::Test {
 protected:
  void Start(std::vector<sim::Fault> faults = {}) {
    sound_ = testsupport::ConfigureSimulatedSound(1, std::move(faults));
    InitMessageQueue();  // requests stay queued: no player thread
  }
  // The levels logged after the first `skip` mixer requests.
  std::vector<std::string> Levels(size_t skip = 0) {
    // Reads the whole log again on each call, so skip counts from the start of the test: 4 passes
    // over the records of InitMixer, 22 also over six volume steps of 3 records.
    std::vector<std::string> levels;
    auto lines = LogLines(sound_, "mixer");
    for (size_t i = skip; i < lines.size(); ++i)
      levels.push_back(lines[i].substr(lines[i].find("\"channel\"")).substr(0, lines[i].size()));
    for (auto& l : levels) l.pop_back();  // the closing brace
    return levels;
  }
  testsupport::SimulatedSound sound_;
};

TEST_F(MixerTest, StartsWithVolume70AndTone5) {
  Start();
  testing::internal::CaptureStdout();
  InitMixer(70, 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nTone: 5\n");
  EXPECT_EQ(Levels(), (std::vector<std::string>{Level("pcm", 73, 73), Level("cd", 53, 53),
                                                Level("volume", 70, 70), Level("treble", 50, 0)}));
}

TEST_F(MixerTest, VolumeMovesInStepsOfFiveBetween55And100) {
  Start();
  InitMixer(70, 5);
  testing::internal::CaptureStdout();
  // Six steps take 70 to 100, and each logs pcm, cd and volume but no treble: 6 * 3 = 18 records,
  // with the last step at 15 to 17. The printed number in brackets is (volume - 50) / 5, so 75
  // gives 5.
  for (int i = 0; i < 6; ++i) VolumeUp();
  std::string up = testing::internal::GetCapturedStdout();
  EXPECT_NE(up.find("\nVolume = 75 (5)\n"), std::string::npos) << up;
  EXPECT_NE(up.find("\nVolume = 100 (10)\n"), std::string::npos) << up;
  EXPECT_TRUE(Said().empty());
  auto levels = Levels(4);
  ASSERT_EQ(levels.size(), 18u);
  // The volume rose by 30, but pcm and cd by 10 each: from 73 to 83 and from 53 to 63.
  EXPECT_EQ(levels[15], Level("pcm", 83, 83));
  EXPECT_EQ(levels[16], Level("cd", 63, 63));
  EXPECT_EQ(levels[17], Level("volume", 100, 100));

  testing::internal::CaptureStdout();
  VolumeUp();  // at the top
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Said(), std::vector<std::string>{"101160"});
  EXPECT_EQ(Levels(4).size(), 18u);

  testing::internal::CaptureStdout();
  for (int i = 0; i < 9; ++i) VolumeDown();
  std::string down = testing::internal::GetCapturedStdout();
  EXPECT_NE(down.find("\nVolume = 95 (9)\n"), std::string::npos) << down;
  EXPECT_NE(down.find("\nVolume = 55 (1)\n"), std::string::npos) << down;
  EXPECT_EQ(Levels(22).back(), Level("volume", 55, 55));
  testing::internal::CaptureStdout();
  VolumeDown();  // at the bottom
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Said(), std::vector<std::string>{"101160"});
}

TEST_F(MixerTest, EveryVolumeKeyFirstCutsOffSpeech) {
  Start();
  InitMixer(100, 5);
  PlayMessage("upd005", "en", Queued::kKeep);
  PlayMessage("upd006", "en", Queued::kKeep);
  VolumeUp();  // at the limit: flushed, then the limit message alone
  EXPECT_EQ(Said(), std::vector<std::string>{"101160"});
  PlayMessage("upd005", "en", Queued::kKeep);
  VolumeDown();
  EXPECT_TRUE(Said().empty());
}

TEST_F(MixerTest, MissingMixerIsReportedAndLeavesTheVolumeAt0) {
  Start({{"mixer-absent", {}}});
  testing::internal::CaptureStdout();
  InitMixer(70, 5);
  VolumeUp();
  std::string out = testing::internal::GetCapturedStdout();
  // The 70 was not taken over and no tone line is printed. One step up from 0 gives 5, and (5 -
  // 50) / 5 gives the -9.
  EXPECT_EQ(out, "/dev/mixer: No such file or directory\n\nVolume = 5 (-9)\n");
  EXPECT_TRUE(Levels().empty());
}

}  // namespace
