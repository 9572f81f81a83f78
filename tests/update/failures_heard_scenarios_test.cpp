// Every failure of a write step is heard: a failure said is heard whole whatever comes after
// it, and a writing thread that crashed is a failure said, with "/" read-only again, before
// the device is handed over. Realistic sizes: a 2,000-block root image, sets of 200 and
// 20,000 message files.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"

namespace {

using testsupport::LogEvents;
using testsupport::Pattern;
using testsupport::SimResult;
using updatetest::HandedOver;
using updatetest::PrintedInOrder;
using updatetest::Quoted;
using updatetest::Remounts;
using updatetest::SaidInOrder;
using updatetest::Scenario;
using updatetest::Spoken;
using Ids = std::vector<std::string>;

constexpr long kBlock = 65536;
constexpr int kRootBlocks = 2000;
constexpr int kPartitionBlocks = 2010;
constexpr int kFailureSeconds = 3;
// The player takes the next request once the last block of a prompt is queued: up to audio
// queue 2's 20 blocks of 512 samples (0.46 s at 22050 Hz) before its end is heard.
constexpr double kQueuedAheadMs = 500;

// A 22050 Hz ADPCM prompt of `seconds` (two samples a byte).
std::string Prompt(int seconds) {
  return std::string("\x22\x56\0\0", 4) + std::string(static_cast<size_t>(seconds) * 11025, '\x17');
}

double TimeOf(const std::string& line) {
  std::smatch m;
  static const std::regex pattern("\"t_ms\":([0-9.]+)");
  return std::regex_search(line, m, pattern) ? std::stod(m[1].str()) : -1;
}

// Device times at which `id` started.
std::vector<double> Starts(const SimResult& run, const std::string& id) {
  std::vector<double> times;
  for (const std::string& line : LogEvents(run, "message"))
    if (line.find("\"id\":\"" + id + "\"") != std::string::npos) times.push_back(TimeOf(line));
  return times;
}

bool Contains(const Ids& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A firmware disc of 2.1.0 whose root image is kRootBlocks blocks, for a device of 2.0.5.
class RootImageWrite : public testing::Test {
 protected:
  RootImageWrite() : s(kPartitionBlocks * kBlock) {}
  void SetUp() override {
    s.Disc("kel/update.img", Pattern(kRootBlocks * kBlock, 3));
    s.Disc("kel/version.dat", "2.1.0\n");
    s.File("/kel/version.dat", "2.0.5\n");
    s.File("/dev/flh2", Old());
    s.Disc("gener/upd029.m", Prompt(kFailureSeconds));
  }
  static std::string Old() { return Pattern(kPartitionBlocks * kBlock, 9); }
  Scenario s;
};

// A write fails in the middle of the root image, and a key into the full key ring is refused
// aloud while the failure is said (nobody empties the ring while the run writes: eight taps
// fill its sixteen events). The refusal waits behind the failure: "upd029" is heard to its
// end, then the rest, then the hand-over. (A stop request's "busy" follows the same rule;
// the queue's tests hold it, since a signal cannot be placed in that moment.)
TEST_F(RootImageWrite, FailureSaidIsHeardWholeBeforeWhatCameAfter) {
  s.faults = {"flash-write-error:flh2:700"};
  s.keys = "after upd037\n";
  for (int i = 0; i < 8; ++i) s.keys += "tap key5\n";
  s.keys += "after upd029\ntap key5\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_NE(run.out.find("erreur writing\n"), std::string::npos);
  Ids said = Spoken(run);
  EXPECT_TRUE(SaidInOrder(said, {msgid::kFlashError, msgid::kKeyRefused, msgid::kHandOver}));
  std::vector<double> failure = Starts(run, msgid::kFlashError);
  ASSERT_EQ(failure.size(), 1u);
  // Whatever started after it started when it had been heard.
  for (const std::string& line : LogEvents(run, "message"))
    if (TimeOf(line) > failure.front())
      EXPECT_GE(TimeOf(line) - failure.front(), kFailureSeconds * 1000 - kQueuedAheadMs)
          << "cut the failure short: " << line;
  EXPECT_FALSE(Contains(said, msgid::kFirmwareDone));
  // Nothing was written from the failed block on.
  const std::string flash = s.Read("/dev/flh2");
  const long rest = (kPartitionBlocks - 700) * kBlock;
  EXPECT_TRUE(flash.compare(700 * kBlock, rest, Old(), 700 * kBlock, rest) == 0);
}

// The writing thread crashes in the middle of the root image: nothing more is written, the
// failure is said (from its held copy, whether or not the disc went first), "/" is read-only,
// then the device is handed over.
struct CrashRow {
  const char* name;
  Ids faults;
};

void PrintTo(const CrashRow& row, std::ostream* os) {
  *os << row.name;
}

class WriterCrashInRootImage : public RootImageWrite,
                               public testing::WithParamInterface<CrashRow> {};

TEST_P(WriterCrashInRootImage, IsAFailureSaid) {
  s.faults = GetParam().faults;
  s.Disc("gener/upd026.m", Prompt(1));
  s.Disc("gener/upd029.m", Prompt(1));
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, {"Writing thread stopped\n", "Heart before rebooting\n"}));
  EXPECT_TRUE(SaidInOrder(Spoken(run), {msgid::kFlashError, msgid::kHandOver}));
  EXPECT_FALSE(Contains(Spoken(run), msgid::kFirmwareDone));
  for (const std::string& line : LogEvents(run, "message"))
    if (line.find(Quoted(msgid::kFlashError)) != std::string::npos)
      EXPECT_NE(line.find("\"from\":\"memory\""), std::string::npos) << line;
  ASSERT_FALSE(Remounts(run).empty());
  EXPECT_EQ(Remounts(run).back(), "ro");
  std::vector<std::string> blocks = updatetest::Field(run, "flash_write", "block");
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(std::stoi(blocks.back()), 1000);
  const std::string flash = s.Read("/dev/flh2");
  const long rest = (kPartitionBlocks - 1001) * kBlock;
  EXPECT_TRUE(flash.compare(1001 * kBlock, rest, Old(), 1001 * kBlock, rest) == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriterCrashInRootImage,
    testing::Values(CrashRow{"DiscStillThere", {"crash:main:flh2:1000"}},
                    CrashRow{"DiscPulledFirst",
                             {"disc-vanished:flh2:1000", "crash:main:flh2:1000"}}),
    [](const testing::TestParamInfo<CrashRow>& info) { return info.param.name; });

// A language disc whose set has `files` files, for a device with a set of its own; the
// writing thread crashes right after the file `at` is made.
struct CopyCrashRow {
  const char* name;
  int files;
  int at;
};

void PrintTo(const CopyCrashRow& row, std::ostream* os) {
  *os << row.name;
}

class WriterCrashInMessageCopy : public testing::TestWithParam<CopyCrashRow> {};

TEST_P(WriterCrashInMessageCopy, IsAFailureSaidWithRootReadOnly) {
  const CopyCrashRow& row = GetParam();
  Scenario s;
  s.Disc("language.dat", "en-gb\n");
  const std::string set = "en-gb/message/";
  for (int i = 0; i < row.files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%05d.m", i);
    s.Disc(set + name, "new " + std::to_string(i));
  }
  s.Disc(set + "language.dat", "en-gb");
  s.Disc(set + "version.dat", "12\n");
  s.File("/message/upd001.m", "old");
  s.File("/message/version.dat", "12\n");
  s.File("/language.dat", "de-de");
  s.keys = "after upd008\ntap confirm\n";
  s.faults = {"crash:main:file:" + std::to_string(row.at)};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out.substr(0, 4000) << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, {"Writing thread stopped\n", "Heart before rebooting\n"}));
  EXPECT_TRUE(SaidInOrder(Spoken(run), {msgid::kFlashError, msgid::kHandOver}));
  EXPECT_FALSE(Contains(Spoken(run), msgid::kMessagesDone));
  EXPECT_EQ(Remounts(run), (Ids{"rw", "ro"}));
  // The read-only remount came after the crash, and before the hand-over.
  std::vector<std::string> crashes = LogEvents(run, "crash");
  std::vector<std::string> mounts = LogEvents(run, "mount");
  std::vector<std::string> execs = LogEvents(run, "exec");
  ASSERT_EQ(crashes.size(), 1u);
  ASSERT_FALSE(mounts.empty());
  ASSERT_FALSE(execs.empty());
  EXPECT_LT(TimeOf(crashes[0]), TimeOf(mounts.back()));
  EXPECT_LT(TimeOf(mounts.back()), TimeOf(execs.back()));
}

INSTANTIATE_TEST_SUITE_P(Sets, WriterCrashInMessageCopy,
                         testing::Values(CopyCrashRow{"FirstOf200", 200, 1},
                                         CopyCrashRow{"File5000Of20000", 20000, 5000}),
                         [](const testing::TestParamInfo<CopyCrashRow>& info) {
                           return info.param.name;
                         });

}  // namespace
