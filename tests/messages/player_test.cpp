// The player thread, with the test taking audio queue 2's blocks as the output thread would
// (there is no sound device), so every block and its flags can be seen.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "audio/audio_internal.h"
#include "gtest/gtest.h"
#include "queued_messages.h"
#include "sources/adpcm.h"

namespace {

using testsupport::LogLines;
using Values = std::vector<int16_t>;

// One entry taken from queue 2, copied out so that its block can be freed. The flags hold the
// sample rate combined with AUDIO_START and AUDIO_STEREO.
struct Played {
  uint32_t flags;
  Values values;
};

class Player : public ::testing::Test {
 protected:
  // The order matters: the simulated configuration must exist before its paths are read, and the
  // folders and faults must be in place before InitMessages starts the player thread.
  void SetUp() override {
    testsupport::StartQueuesOnly();
    sound_.device = sim::CurrentConfig().deviceDir;
    sound_.logPath = sim::CurrentConfig().logPath;
    testsupport::MakeDirs(sound_.device + "/cdrom/gener");
    testsupport::MakeDirs(sound_.device + "/cdrom/en");
    BeforeThePlayerStarts();
    ASSERT_EQ(InitMessages(), 0);
    ASSERT_TRUE(MessagePlayerRunning());
  }

  // Faults are set before the player thread starts: it reads them as it starts.
  virtual void BeforeThePlayerStarts() {}

  // Takes queue 2's blocks until everything asked for is done. MessagesBusy must hold
  // whenever the queue is found empty with the message unfinished.
  std::vector<Played> TakeAll() {
    std::vector<Played> played;
    // idle counts passes of about 1 ms since the last block, so the loop gives up after some 20
    // seconds without one instead of hanging on a stuck player.
    for (int idle = 0; idle < 20000; ++idle) {
      AudioEntry entry{};
      if (TakeNextEntry(&entry) == 2) {
        Played p{entry.flags, {}};
        // An entry without a block is still recorded, with its flags and no values. The length is
        // in bytes, two to a sample.
        if (entry.block != nullptr)
          p.values.assign(entry.block->Samples(), entry.block->Samples() + entry.block->length / 2);
        FreeSampleBlock(entry.block);
        played.push_back(std::move(p));
        idle = 0;
        continue;
      }
      if (!MessagesBusy()) break;
      ::usleep(1000);
    }
    return played;
  }

  static Values Join(const std::vector<Played>& played) {
    Values all;
    for (const Played& p : played) all.insert(all.end(), p.values.begin(), p.values.end());
    return all;
  }

  // Writes four header bytes, the rate with its low byte first and then two zeros, followed by one
  // byte for each code. The code bytes run through a cycle of seven, 0x71 to 0xD1; seven does not
  // divide 128, so consecutive 128-byte chunks start at different points of the cycle.
  void WriteMessage(const std::string& path, uint8_t rateLow, uint8_t rateHigh, size_t codes) {
    std::string file = {static_cast<char>(rateLow), static_cast<char>(rateHigh), 0, 0};
    for (size_t i = 0; i < codes; ++i) file += static_cast<char>(0x71 + (i % 7) * 0x10);
    testsupport::WriteFile(sound_.device + path, file);
  }

  // Decodes everything after the four header bytes in one piece with one fresh state. For the
  // player's joined blocks to equal this, it has to carry its decoder state from chunk to chunk.
  static Values Decoded(const std::string& file) {
    SampleBlock* chunk = NewSampleBlock(static_cast<int32_t>(file.size() - 4));
    std::memcpy(chunk->Bytes(), file.data() + 4, file.size() - 4);
    AdpcmState* state = NewADPCM(0);
    SampleBlock* out = DecodeADPCM(chunk, state);
    Values values(out->Samples(), out->Samples() + out->length / 2);
    FreeSampleBlock(out);
    FreeADPCM(state);
    return values;
  }

  testsupport::SimulatedSound sound_;
};

TEST_F(Player, AdpcmMessageIsQueuedInChunksWithItsLittleEndianRate) {
  WriteMessage("/cdrom/en/upd005.m", 0x22, 0x56, 300);
  WriteMessage("/cdrom/gener/upd006.m", 0x80, 0x3E, 10);
  PlayMessage("upd005", "en", Queued::kKeep);
  PlayMessage("upd006", "en", Queued::kKeep);
  std::vector<Played> played = TakeAll();
  ASSERT_EQ(played.size(), 4u);
  EXPECT_EQ(played[0].flags, 22050u | AUDIO_START);
  EXPECT_EQ(played[1].flags, 22050u);
  EXPECT_EQ(played[2].flags, 22050u);
  EXPECT_EQ(played[0].values.size(), 256u);
  EXPECT_EQ(played[2].values.size(), 88u);
  std::vector<Played> upd005(played.begin(), played.begin() + 3);
  EXPECT_EQ(Join(upd005), Decoded(testsupport::ReadFile(sound_.device + "/cdrom/en/upd005.m")));
  EXPECT_EQ(played[3].flags, 16000u | AUDIO_START);
  auto messages = LogLines(sound_, "message");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("\"id\":\"upd005\",\"language\":\"en\",\"file\":\"/cdrom/en/upd005.m\""),
            std::string::npos);
  EXPECT_NE(messages[1].find("\"file\":\"/cdrom/gener/upd006.m\""), std::string::npos);
}

// Fixtures: 0.3 s of a tone, MPEG-2 Layer II mono at 22050 Hz and MPEG-1 Layer II stereo
// at 44100 Hz.
TEST_F(Player, MpegMessagesCarryTheDecodersRateAndChannels) {
  auto copy = [&](const char* fixture, const std::string& path) {
    testsupport::WriteFile(sound_.device + path,
                           testsupport::ReadFile(std::string(SOUND_FIXTURES) + "/" + fixture));
  };
  copy("stereo44100.mp2", "/cdrom/en/upd011.mp2");
  WriteMessage("/cdrom/en/upd011.m", 0x22, 0x56, 100);  // MPEG wins in the same folder
  copy("mono22050.mp2", "/cdrom/gener/upd012.mp2");
  PlayMessage("upd011", "en", Queued::kKeep);
  PlayMessage("upd012", "en", Queued::kKeep);
  std::vector<Played> played = TakeAll();
  size_t second = 1;  // where the second message starts
  while (second < played.size() && !(played[second].flags & AUDIO_START)) ++second;
  ASSERT_GT(second, 1u);
  ASSERT_LT(second, played.size());
  EXPECT_EQ(played[0].flags, 44100u | AUDIO_STEREO | AUDIO_START);
  for (size_t i = 1; i < second; ++i) EXPECT_EQ(played[i].flags, 44100u | AUDIO_STEREO) << i;
  EXPECT_EQ(played[second].flags, 22050u | AUDIO_START);
  for (size_t i = second + 1; i < played.size(); ++i) EXPECT_EQ(played[i].flags, 22050u) << i;
  std::vector<Played> stereo(played.begin(), played.begin() + static_cast<long>(second));
  Values all = Join(stereo);
  EXPECT_GE(all.size(), 2u * 44100 * 3 / 10 - 2 * 1152);  // about 0.3 s of pairs
  EXPECT_GT(*std::max_element(all.begin(), all.end()), 8000);
  auto messages = LogLines(sound_, "message");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("\"file\":\"/cdrom/en/upd011.mp2\""), std::string::npos);
}

TEST_F(Player, PausesAreSilenceAt22050) {
  testing::internal::CaptureStdout();
  PlayMessage("P00250", "en", Queued::kKeep);
  std::vector<Played> pause = TakeAll();
  PlayMessage("P00000", "en", Queued::kKeep);
  std::vector<Played> none = TakeAll();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(pause.empty());
  EXPECT_EQ(pause[0].flags, 0x15622u);
  for (size_t i = 1; i < pause.size(); ++i) EXPECT_EQ(pause[i].flags, 22050u);
  Values all = Join(pause);
  EXPECT_EQ(all.size(), 5512u);
  EXPECT_EQ(std::count(all.begin(), all.end(), 0), 5512);
  EXPECT_TRUE(none.empty());
  EXPECT_NE(out.find("Erreur SamplePerPeriode ou TotalSample = 0\n"), std::string::npos);
  auto pauses = LogLines(sound_, "pause");
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_NE(pauses[0].find("\"ms\":250"), std::string::npos);
  EXPECT_NE(pauses[1].find("\"ms\":0"), std::string::npos);
}

TEST_F(Player, MissingShortAndUnreadableFilesSayNothingAndThePlayerGoesOn) {
  testsupport::WriteFile(sound_.device + "/cdrom/gener/upd007.m", "\x22\x56\x00");
  // A socket: found by stat, refused by open.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = sound_.device + "/cdrom/gener/upd008.m";
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  WriteMessage("/cdrom/gener/upd010.m", 0x22, 0x56, 10);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const char* id : {"upd009", "upd007", "upd008", "upd010"}) PlayMessage(id, "en", Queued::kKeep);
  std::vector<Played> played = TakeAll();
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  ::close(listener);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].flags, 22050u | AUDIO_START);
  EXPECT_EQ(err, "can't find message \"upd009\"\n");
  EXPECT_NE(out.find("/cdrom/gener/upd008.m: No such device or address\n"), std::string::npos)
      << out;
  auto messages = LogLines(sound_, "message");
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_NE(messages[0].find("\"id\":\"upd009\",\"language\":\"en\",\"file\":\"missing\""),
            std::string::npos);
}

TEST_F(Player, FlushCutsALongMessageWithinTheBlockInHand) {
  WriteMessage("/cdrom/en/long.m", 0x22, 0x56, 40000);
  WriteMessage("/cdrom/en/short.m", 0x80, 0x3E, 300);
  PlayMessage("long", "en", Queued::kKeep);
  for (int i = 0; i < 20000 && AudioQueueCount(2) < 20; ++i) ::usleep(1000);
  ASSERT_EQ(AudioQueueCount(2), 20) << "the player waits on a full queue";
  PlayMessage("short", "en", Queued::kFlush);
  std::vector<Played> played = TakeAll();
  ASSERT_EQ(played.size(), 3u) << "nothing of the long message after the flush";
  EXPECT_EQ(played[0].flags, 16000u | AUDIO_START);
  EXPECT_EQ(played[2].flags, 16000u);
}

// A read error placed a few chunks past where the full queue stops the long message.
class PlayerWithAReadErrorPastTheQueue : public Player {
  void BeforeThePlayerStarts() override {
    // The 4 header bytes and 24 chunks give offset 3076. The player has read about 21 chunks when
    // the full queue stops it, so the error stays out of reach unless it decodes on.
    const long pastTheQueue = 4 + 128 * 24;  // 20 queued, one in hand, then this
    sim::Config config = sim::CurrentConfig();
    config.faults.push_back({"read-error", {"/cdrom/en/long.m", std::to_string(pastTheQueue)}});
    sim::Configure(config);
  }
};

// A prompt is read whole before a sample of it is played: a read that fails part way (a
// disc pulled out, whose kernel still opens the file from its caches) plays nothing of it,
// and the next prompt is heard whole.
TEST_F(PlayerWithAReadErrorPastTheQueue, NothingOfAPartlyReadPromptIsPlayed) {
  WriteMessage("/cdrom/en/long.m", 0x22, 0x56, 40000);
  WriteMessage("/cdrom/en/short.m", 0x80, 0x3E, 300);
  ::testing::internal::CaptureStdout();
  PlayMessage("long", "en", Queued::kKeep);
  PlayMessage("short", "en", Queued::kKeep);
  std::vector<Played> played = TakeAll();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(LogLines(sound_, "fault").empty()) << "the read error was met";
  ASSERT_FALSE(played.empty());
  for (const Played& block : played) EXPECT_EQ(block.flags & 0xFFFFu, 16000u) << out;
}

}  // namespace
