// Message-set updates of realistic sizes through the simulator, with a power cut at a chosen
// file, a root file system too full for the set, and a disc file that cannot be read. After
// each run: every message the old set had is on the device, whole, old or new; /language.dat
// and version.dat name a set that is there; the partitions are as they were; and what was
// heard came in order. A rerun of the disc completes an interrupted update.
#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"
#include "simulated_device.h"

namespace {

using testsupport::LogEvents;
using testsupport::Pattern;
using testsupport::SimResult;
using updatetest::HandedOver;
using updatetest::PrintedInOrder;
using updatetest::Remounts;
using updatetest::SaidInOrder;
using updatetest::Scenario;
using updatetest::Spoken;
using Ids = std::vector<std::string>;

constexpr int kPowerCutStatus = 99;

// The old set and the new one share most names: the new set replaces `shared` old messages,
// adds `added` of its own, and the old set has `dropped` that the new one lacks.
struct SetShape {
  int shared;
  int added;
  int dropped;
  size_t bytes;           // of each new message
  size_t oldBytes = 315;  // of each old one
};

std::string SharedName(int i) {
  return "m" + std::to_string(100000 + i) + ".m";
}
std::string AddedName(int i) {
  return "a" + std::to_string(100000 + i) + ".m";
}
std::string DroppedName(int i) {
  return "d" + std::to_string(100000 + i) + ".m";
}
std::string OldBytes(const std::string& name, size_t bytes) {
  const std::string text = "old " + name;
  return text + std::string(bytes > text.size() ? bytes - text.size() : 0, 'o');
}
std::string NewBytes(int i, size_t bytes) {
  return Pattern(bytes, i);
}

class MessageSetRun {
 public:
  explicit MessageSetRun(const SetShape& shape) : shape_(shape) {
    s_.Disc("language.dat", "en-gb\n");
    s_.Disc("gener/README", "");
    const std::string set = "en-gb/message/";
    for (int i = 0; i < shape.shared; ++i) s_.Disc(set + SharedName(i), NewBytes(i, shape.bytes));
    for (int i = 0; i < shape.added; ++i)
      s_.Disc(set + AddedName(i), NewBytes(shape.shared + i, shape.bytes));
    s_.Disc(set + "language.dat", "en-gb");
    s_.Disc(set + "version.dat", "12\n");
    for (int i = 0; i < shape.shared; ++i)
      s_.File("/message/" + SharedName(i), OldBytes(SharedName(i), shape.oldBytes));
    for (int i = 0; i < shape.dropped; ++i)
      s_.File("/message/" + DroppedName(i), OldBytes(DroppedName(i), shape.oldBytes));
    s_.File("/message/version.dat", "12\n");
    s_.File("/language.dat", "de-de");
    for (int n = 0; n < 3; ++n) partitions_.push_back(Partition(n));
    s_.keys = "after upd008\ntap confirm\n";
  }

  Scenario& scenario() { return s_; }
  std::string Partition(int n) const { return s_.Read("/dev/flh" + std::to_string(n)); }
  bool PartitionsUnchanged() const {
    for (int n = 0; n < 3; ++n)
      if (Partition(n) != partitions_[n]) return false;
    return true;
  }

  // How many shared messages are new; false (with why) when a message of the old set is
  // missing or is neither its old nor its new self.
  testing::AssertionResult EveryOldMessageWhole(int* renewed) const {
    *renewed = 0;
    for (int i = 0; i < shape_.shared; ++i) {
      const std::string name = SharedName(i);
      if (!s_.Exists("/message/" + name)) return testing::AssertionFailure() << name << " missing";
      const std::string bytes = s_.Read("/message/" + name);
      if (bytes == NewBytes(i, shape_.bytes))
        ++*renewed;
      else if (bytes != OldBytes(name, shape_.oldBytes))
        return testing::AssertionFailure() << name << " neither old nor new";
    }
    return testing::AssertionSuccess();
  }

  // The whole new set and nothing of the old, nothing temporary, the language switched.
  testing::AssertionResult WholeNewSet() const {
    int renewed = 0;
    if (testing::AssertionResult whole = EveryOldMessageWhole(&renewed); !whole) return whole;
    if (renewed != shape_.shared) return testing::AssertionFailure() << renewed << " renewed";
    for (int i = 0; i < shape_.added; ++i)
      if (s_.Read("/message/" + AddedName(i)) != NewBytes(shape_.shared + i, shape_.bytes))
        return testing::AssertionFailure() << AddedName(i) << " not new";
    for (int i = 0; i < shape_.dropped; ++i)
      if (s_.Exists("/message/" + DroppedName(i)))
        return testing::AssertionFailure() << DroppedName(i) << " left";
    if (std::string left = Temporaries(); !left.empty())
      return testing::AssertionFailure() << "left behind: " << left;
    if (s_.Read("/language.dat") != "en-gb") return testing::AssertionFailure() << "language";
    if (s_.Read("/message/version.dat") != "12\n") return testing::AssertionFailure() << "version";
    return testing::AssertionSuccess();
  }

  // The old set as the language file names it: the old language, every dropped message there.
  testing::AssertionResult OldSetNamed() const {
    if (s_.Read("/language.dat") != "de-de") return testing::AssertionFailure() << "language";
    if (s_.Read("/message/version.dat") != "12\n") return testing::AssertionFailure() << "version";
    for (int i = 0; i < shape_.dropped; ++i)
      if (s_.Read("/message/" + DroppedName(i)) != OldBytes(DroppedName(i), shape_.oldBytes))
        return testing::AssertionFailure() << DroppedName(i) << " not old";
    return testing::AssertionSuccess();
  }

  std::string Temporaries() const {
    std::string names;
    for (const std::string& name : updatetest::ListingOrder(s_.device + "/message"))
      if (name.rfind(".new-", 0) == 0) names += name + " ";
    return names;
  }

 private:
  SetShape shape_;
  Scenario s_;
  std::vector<std::string> partitions_;
};

bool SaidOnce(const Ids& spoken, const std::string& id) {
  return std::count(spoken.begin(), spoken.end(), id) == 1;
}

// The power fails at a chosen file made in /message (each new entry is made there under its
// temporary name, the language file last): the old set is kept, whole, each message old or
// new, and /language.dat still the old one; running the disc again completes the update.
struct CutRow {
  const char* name;
  int file;  // the file made in /message at which the power fails, from 1
};

void PrintTo(const CutRow& row, std::ostream* os) {
  *os << row.name;
}

class PowerCutDuringTheCopy : public testing::TestWithParam<CutRow> {};

constexpr SetShape kTwoThousand = {1500, 500, 300, 2048};

TEST_P(PowerCutDuringTheCopy, KeepsEveryMessageAndTheRerunCompletes) {
  MessageSetRun run(kTwoThousand);
  Scenario& s = run.scenario();
  s.faults = {"power-cut:message:" + std::to_string(GetParam().file)};
  SimResult cut = s.Run();
  ASSERT_FALSE(cut.timedOut);
  EXPECT_EQ(cut.status, kPowerCutStatus) << cut.out << cut.err;
  EXPECT_EQ(LogEvents(cut, "power_cut").size(), 1u);
  EXPECT_TRUE(SaidInOrder(
      Spoken(cut), {msgid::kMessagesChecking, msgid::kWritingStarts, msgid::kWritingTakesTime}));
  EXPECT_FALSE(SaidOnce(Spoken(cut), msgid::kMessagesDone));
  int renewed = 0;
  EXPECT_TRUE(run.EveryOldMessageWhole(&renewed));
  std::printf("cut at file %d: %d of %d old messages already new\n", GetParam().file, renewed,
              kTwoThousand.shared);
  EXPECT_TRUE(run.OldSetNamed());
  EXPECT_TRUE(run.PartitionsUnchanged());

  s.faults.clear();
  SimResult again = s.Run();
  ASSERT_TRUE(HandedOver(again)) << again.out << again.err;
  EXPECT_TRUE(run.WholeNewSet());
  EXPECT_TRUE(SaidInOrder(
      Spoken(again), {msgid::kMessagesChecking, msgid::kWritingStarts, msgid::kWritingTakesTime,
                      msgid::kMessagesDone, msgid::kHandOver}));
  EXPECT_TRUE(run.PartitionsUnchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Files, PowerCutDuringTheCopy,
    testing::Values(CutRow{"First", 1}, CutRow{"Middle", 1000},
                    CutRow{"LastMessage", kTwoThousand.shared + kTwoThousand.added},
                    CutRow{"LanguageFile", kTwoThousand.shared + kTwoThousand.added + 1}),
    [](const testing::TestParamInfo<CutRow>& info) { return info.param.name; });

// Before anything is removed the set must fit the root file system with the room the
// replacement needs: the new files' growth over the old ones, and the largest file written
// beside the one it replaces. A set that fits only because the old files make way for it is
// installed; one that does not fit is refused with the old set kept.
struct RoomRow {
  const char* name;
  SetShape shape;
  long freeBytes;
  bool installed;
};

void PrintTo(const RoomRow& row, std::ostream* os) {
  *os << row.name;
}

class RootRoom : public testing::TestWithParam<RoomRow> {};

// 2,000 new messages of 4 KiB over 1,500 old ones of 1 KiB and 300 dropped: about 8 MiB new,
// of which 1.5 MiB replaces old files. And 2,000 messages of 8 KiB replacing as many of the same
// size: nothing grows, but each new file is written whole beside its old one.
constexpr SetShape kLargerSet = {1500, 500, 300, 4096};
constexpr SetShape kSameSize = {2000, 0, 0, 8192, 8192};

TEST_P(RootRoom, DecidesBeforeAnythingIsRemoved) {
  const RoomRow& row = GetParam();
  MessageSetRun run(row.shape);
  Scenario& s = run.scenario();
  s.faults = {"root-free:" + std::to_string(row.freeBytes)};
  SimResult result = s.Run();
  ASSERT_TRUE(HandedOver(result)) << result.out << result.err;
  Ids spoken = Spoken(result);
  if (row.installed) {
    EXPECT_TRUE(run.WholeNewSet());
    EXPECT_TRUE(
        SaidInOrder(spoken, {msgid::kWritingTakesTime, msgid::kMessagesDone, msgid::kHandOver}));
    EXPECT_EQ(Remounts(result), (Ids{"rw", "ro"}));
  } else {
    EXPECT_TRUE(PrintedInOrder(result.out, {"Pas assez de place: "}));
    EXPECT_TRUE(SaidInOrder(
        spoken, {msgid::kMessagesChecking, msgid::kWritingStarts, msgid::kWritingTakesTime,
                 msgid::kMessagesFailed, msgid::kUpdateStops, msgid::kHandOver}));
    EXPECT_FALSE(SaidOnce(spoken, msgid::kMessagesDone));
    int renewed = -1;
    EXPECT_TRUE(run.EveryOldMessageWhole(&renewed));
    EXPECT_EQ(renewed, 0);
    EXPECT_TRUE(run.OldSetNamed());
    EXPECT_TRUE(Remounts(result).empty());
    EXPECT_EQ(run.Temporaries(), "");
  }
  EXPECT_TRUE(run.PartitionsUnchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RootRoom,
    testing::Values(RoomRow{"Ample", kLargerSet, 64L << 20, true},
                    RoomRow{"OnlyWithWhatTheOldFilesFree", kLargerSet, 7L << 20, true},
                    RoomRow{"TooLittle", kLargerSet, 4L << 20, false},
                    RoomRow{"SameSizeWithRoomForOneFile", kSameSize, 12L << 10, true},
                    RoomRow{"SameSizeWithLessThanOneFile", kSameSize, 4L << 10, false}),
    [](const testing::TestParamInfo<RoomRow>& info) { return info.param.name; });

// A disc file that cannot be read keeps that message's old file; the copy goes on with the
// rest, the failure is said once and the count of entries not installed is printed. The set is
// not whole, so /language.dat and the old messages it lacks stay.
TEST(UnreadableDiscFile, KeepsItsOldMessageAndTheRestIsCopied) {
  MessageSetRun run(kTwoThousand);
  Scenario& s = run.scenario();
  const int bad = 700;
  s.faults = {"read-error:/cdrom/en-gb/message/" + SharedName(bad) + ":1024"};
  SimResult result = s.Run();
  ASSERT_TRUE(HandedOver(result)) << result.out << result.err;
  EXPECT_EQ(s.Read("/message/" + SharedName(bad)),
            OldBytes(SharedName(bad), kTwoThousand.oldBytes));
  int renewed = 0;
  EXPECT_TRUE(run.EveryOldMessageWhole(&renewed));
  EXPECT_EQ(renewed, kTwoThousand.shared - 1);
  EXPECT_TRUE(run.OldSetNamed());
  EXPECT_EQ(run.Temporaries(), "");
  // The language file waits for a whole set: two entries not installed.
  EXPECT_TRUE(
      PrintedInOrder(result.out, {"not readable\n", "All files copied\n", "2 error(s)!\n"}));
  Ids spoken = Spoken(result);
  EXPECT_TRUE(SaidInOrder(spoken, {msgid::kWritingTakesTime, msgid::kMessagesFailed,
                                   msgid::kUpdateStops, msgid::kHandOver}));
  EXPECT_TRUE(SaidOnce(spoken, msgid::kMessagesFailed));
  EXPECT_FALSE(SaidOnce(spoken, msgid::kMessagesDone));
  EXPECT_EQ(Remounts(result), (Ids{"rw", "ro"}));
  EXPECT_TRUE(run.PartitionsUnchanged());
}

// The disc pulled out half way through the copy: every entry after it fails, keeping its old
// file; the failure is said once (from memory: the disc is gone) and the disc run again
// completes the update.
TEST(DiscPulledOut, HalfWayThroughTheCopyKeepsEveryMessage) {
  MessageSetRun run(kTwoThousand);
  Scenario& s = run.scenario();
  s.faults = {"disc-removed:file:1000"};
  SimResult pulled = s.Run();
  ASSERT_TRUE(HandedOver(pulled)) << pulled.out << pulled.err;
  int renewed = 0;
  EXPECT_TRUE(run.EveryOldMessageWhole(&renewed));
  EXPECT_LT(renewed, kTwoThousand.shared);
  EXPECT_TRUE(run.OldSetNamed());
  EXPECT_EQ(run.Temporaries(), "");
  Ids spoken = Spoken(pulled);
  EXPECT_TRUE(SaidInOrder(spoken, {msgid::kWritingTakesTime, msgid::kMessagesFailed,
                                   msgid::kUpdateStops, msgid::kHandOver}));
  EXPECT_TRUE(SaidOnce(spoken, msgid::kMessagesFailed));
  EXPECT_FALSE(SaidOnce(spoken, msgid::kMessagesDone));
  EXPECT_TRUE(PrintedInOrder(pulled.out, {"All files copied\n", " error(s)!\n"}));
  EXPECT_EQ(Remounts(pulled), (Ids{"rw", "ro"}));
  EXPECT_TRUE(run.PartitionsUnchanged());

  s.faults.clear();
  SimResult again = s.Run();
  ASSERT_TRUE(HandedOver(again)) << again.out << again.err;
  EXPECT_TRUE(run.WholeNewSet());
}

// The longest time without a prompt starting during the copy, in device time.
double LongestSilenceMs(const SimResult& run) {
  static const std::regex time("\"t_ms\":([0-9.]+)");
  std::vector<double> starts;
  for (const std::string& line : LogEvents(run, "message")) {
    std::smatch m;
    if (std::regex_search(line, m, time)) starts.push_back(std::stod(m[1].str()));
  }
  double longest = 0;
  for (size_t i = 1; i < starts.size(); ++i) longest = std::max(longest, starts[i] - starts[i - 1]);
  return longest;
}

// 20,000 files, cut two thirds of the way in, then run again: the big case, once.
TEST(TwentyThousandFiles, PowerCutThenRerunCompletes) {
  constexpr SetShape kShape = {18000, 2000, 1000, 1024};
  MessageSetRun run(kShape);
  Scenario& s = run.scenario();
  s.faults = {"power-cut:message:13000"};
  SimResult cut = s.Run();
  ASSERT_FALSE(cut.timedOut);
  EXPECT_EQ(cut.status, kPowerCutStatus) << cut.err;
  int renewed = 0;
  EXPECT_TRUE(run.EveryOldMessageWhole(&renewed));
  EXPECT_TRUE(run.OldSetNamed());
  s.faults.clear();
  SimResult again = s.Run();
  ASSERT_TRUE(HandedOver(again)) << again.err;
  EXPECT_TRUE(run.WholeNewSet());
  EXPECT_TRUE(SaidInOrder(Spoken(again),
                          {msgid::kWritingTakesTime, msgid::kMessagesDone, msgid::kHandOver}));
  EXPECT_TRUE(run.PartitionsUnchanged());
  std::printf(
      "20000-file copy: %d renewed before the cut; longest silence between prompts "
      "%.0f ms of device time\n",
      renewed, LongestSilenceMs(again));
}

}  // namespace
