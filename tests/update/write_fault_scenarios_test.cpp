// Faults that land inside a long write, with realistic sizes: the device finishes the
// write step or stops cleanly, says how it went, and keeps its firmware, serial number and
// voice. Each case names the partition block or message file the fault strikes at.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"

namespace {

using testsupport::SerialRecordBytes;
using testsupport::Pattern;

using testsupport::LogEvents;
using testsupport::SimResult;
using updatetest::Count;
using updatetest::HandedOver;
using updatetest::PrintedInOrder;
using updatetest::Quoted;
using updatetest::Remounts;
using updatetest::SaidInOrder;
using updatetest::Scenario;
using updatetest::Spoken;
using Ids = std::vector<std::string>;

constexpr long kBlock = 65536;
constexpr int kRootBlocks = 400;
constexpr int kPartitionBlocks = 420;
constexpr int kMessageFiles = 2000;

const std::string kDeviceSerial = SerialRecordBytes(41, 2025, 123456);

bool Contains(const Ids& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A firmware disc of 2.1.0 with a root image of kRootBlocks blocks for a device of 2.0.5.
class LongFirmwareWrite : public testing::Test {
 protected:
  LongFirmwareWrite() : s(kPartitionBlocks * kBlock) {}
  void SetUp() override {
    s.Disc("kel/flh0", Image(0, 1));
    s.Disc("kel/flh1", Image(1, 3));
    s.Disc("kel/update.img", Image(2, kRootBlocks));
    s.Disc("kel/version.dat", "2.1.0\n");
    s.File("/kel/version.dat", "2.0.5\n");
    for (int n = 0; n < 4; ++n) s.File("/dev/flh" + std::to_string(n), Old(n));
  }
  static std::string Image(int n, int blocks) { return Pattern(blocks * kBlock, n + 1); }
  static std::string Old(int n) {
    std::string bytes = Pattern(kPartitionBlocks * kBlock, n + 7);
    if (n == 0) bytes.replace(16, 12, kDeviceSerial);
    return bytes;
  }
  // The image over the old partition, the device's serial number kept in the boot loader.
  static std::string Updated(int n) {
    const int blocks[] = {1, 3, kRootBlocks};
    std::string bytes = Image(n, blocks[n]) + Old(n).substr(blocks[n] * kBlock);
    if (n == 0) bytes.replace(16, 12, kDeviceSerial);
    return bytes;
  }
  std::string Partition(int n) const { return s.Read("/dev/flh" + std::to_string(n)); }

  Scenario s;
};

struct Interruption {
  const char* name;
  const char* fault;
  bool busySaid;  // a stop request: "upd027" answers it
};

void PrintTo(const Interruption& row, std::ostream* os) { *os << row.name; }

class FirmwareInterrupted : public LongFirmwareWrite,
                            public testing::WithParamInterface<Interruption> {};

// Neither a stop request nor a crashed service thread hands over in the middle of the root
// image: the write ends, success is said, then the device is handed over.
TEST_P(FirmwareInterrupted, FinishesTheWriteThenHandsOver) {
  s.faults = {GetParam().fault};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(Partition(n) == Updated(n)) << "flh" << n << " not wholly new";
  EXPECT_EQ(Partition(3), Old(3));
  EXPECT_TRUE(PrintedInOrder(run.out, {"Block updated\n", "Heart before rebooting\n", "kel1 started:"}));
  EXPECT_EQ(Remounts(run).back(), "ro");
  Ids said = Spoken(run);
  // A crashed audio or player thread says nothing more; a stop request is answered.
  if (GetParam().busySaid)
    EXPECT_TRUE(SaidInOrder(
        said, {msgid::kBusy, msgid::kFirmwareDone, msgid::kFirmwareEnd, msgid::kHandOver}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FirmwareInterrupted,
    testing::Values(Interruption{"SIGHUP", "signal:HUP:flh2:150", true},
                    Interruption{"SIGINT", "signal:INT:flh2:150", true},
                    Interruption{"SIGQUIT", "signal:QUIT:flh2:150", true},
                    Interruption{"SIGTERM", "signal:TERM:flh2:150", true},
                    Interruption{"SIGTERMInTheBootLoader", "signal:TERM:flh0:0", true},
                    Interruption{"AudioCrash", "crash:audio:flh2:150", false},
                    Interruption{"KeypadCrash", "crash:keypad:flh2:150", false},
                    Interruption{"ControllerCrash", "crash:controller:flh1:1", false}),
    [](const testing::TestParamInfo<Interruption>& info) { return info.param.name; });

// A crash of the writing thread itself writes nothing more: the hand-over goes on without
// waiting for a write that will never end.
TEST_F(LongFirmwareWrite, CrashedWriterWritesNothingMore) {
  s.faults = {"crash:main:flh2:150"};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, {"Writing thread stopped\n", "Heart before rebooting\n"}));
  for (const std::string& line : LogEvents(run, "flash_write"))
    if (line.find("\"flh2\"") != std::string::npos)
      EXPECT_NE(line.find("\"block\":"), std::string::npos);
  std::vector<std::string> blocks = updatetest::Field(run, "flash_write", "block");
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(std::stoi(blocks.back()), 150);
  EXPECT_FALSE(Contains(Spoken(run), msgid::kFirmwareDone));
}

// The disc pulled out while the root image is written and keys are pressed: the copy
// stops with its failure said from the prompts held in memory, and the device is handed
// over, the failure and the hand-over heard.
TEST_F(LongFirmwareWrite, PulledDiscIsStillHeard) {
  const std::string adpcm = std::string("\x22\x56\0\0", 4) + std::string(2000, '\x17');  // 22050 Hz
  for (const char* id : {msgid::kWritingStarts, msgid::kFlashError, msgid::kHandOver})
    s.Disc(std::string("gener/") + id + ".m", adpcm);
  s.faults = {"disc-vanished:flh2:120"};
  // Fewer taps than the key ring holds (a press and a release each): a tap beyond it is
  // refused aloud, and that refusal cuts off whatever is being said, the failure included,
  // whenever a slow machine lets it come while "upd029" is still queued.
  s.keys = "after upd018\n";
  for (int i = 0; i < 7; ++i) s.keys += "wait 100\ntap alt1\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, {"erreur reading\n", "Heart before rebooting\n"}));
  Ids said = Spoken(run);
  EXPECT_TRUE(SaidInOrder(said, {msgid::kFlashError, msgid::kHandOver}));
  EXPECT_FALSE(Contains(said, msgid::kFirmwareDone));
  for (const std::string& line : LogEvents(run, "message")) {
    bool closing = line.find(Quoted(msgid::kFlashError)) != std::string::npos ||
                   line.find(Quoted(msgid::kHandOver)) != std::string::npos;
    if (!closing) continue;
    EXPECT_NE(line.find("\"from\":\"memory\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"file\":\"/cdrom/"), std::string::npos) << line;
  }
  EXPECT_EQ(Partition(0), Updated(0));
  EXPECT_EQ(Partition(1), Updated(1));
  // Said before the disc went: from the disc.
  for (const std::string& line : LogEvents(run, "message"))
    if (line.find(Quoted(msgid::kWritingStarts)) != std::string::npos)
      EXPECT_EQ(line.find("memory"), std::string::npos);
}

// The serial number typed in part (the six digits left), the device's own unreadable: the
// disc's placeholder must not replace it. Nothing is written, and the failure is said.
TEST_F(LongFirmwareWrite, UnreadableSerialNumberWritesNothing) {
  s.Disc("serial.dat", "12-3456-78901");
  s.faults = {"flash-read-error:flh0"};
  s.keys = "after upd998\ntap key2\ntap confirm\nafter upd999\ntap cancel\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_NE(run.out.find("Lecture marche pas!\n"), std::string::npos) << run.out;
  Ids said = Spoken(run);
  EXPECT_TRUE(Contains(said, msgid::kFlashError));
  EXPECT_FALSE(Contains(said, msgid::kFirmwareDone));
  EXPECT_TRUE(LogEvents(run, "flash_write").empty());
  for (int n = 0; n < 4; ++n) EXPECT_TRUE(Partition(n) == Old(n)) << "flh" << n << " changed";
}

// An image far larger than its partition is refused by its size before a byte is read:
// with the disc's reads failing, the refusal names the size, not a read error.
TEST_F(LongFirmwareWrite, HugeImageIsRefusedByItsSize) {
  std::string image = s.device + "/cdrom/kel/update.img";
  ASSERT_EQ(::truncate(image.c_str(), 4LL << 30), 0);  // sparse: 4 GiB
  s.faults = {"read-error:/cdrom/kel/update.img"};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_NE(run.out.find("Image trop grande pour /dev/flh2\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Image illisible"), std::string::npos) << run.out;
  EXPECT_TRUE(Contains(Spoken(run), msgid::kFlashError));
  EXPECT_TRUE(LogEvents(run, "flash_write").empty());
}

// A greeting that is a FIFO: the player does not wait on it, the run goes on and writes.
TEST_F(LongFirmwareWrite, FifoPromptDoesNotHoldTheUpdate) {
  std::string fifo = s.device + "/cdrom/gener/spe001.m";
  testsupport::MakeDirs(s.device + "/cdrom/gener");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_NE(run.out.find("/cdrom/gener/spe001.m: not a regular file\n"), std::string::npos) << run.out;
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(Partition(n) == Updated(n)) << "flh" << n;
}

// A language disc whose set has kMessageFiles files, for a device with a set of its own.
class LongMessageCopy : public testing::Test {
 protected:
  void SetUp() override {
    s.Disc("language.dat", "en-gb\n");
    for (int i = 0; i < kMessageFiles; ++i) s.Disc(Set() + Name(i), "new " + std::to_string(i));
    s.Disc(Set() + "language.dat", "en-gb");
    s.Disc(Set() + "version.dat", "12\n");
    s.File("/message/upd001.m", "old");
    s.File("/message/version.dat", "12\n");
    s.File("/language.dat", "de-de");
    s.keys = "after upd008\ntap confirm\n";
  }
  static std::string Set() { return "en-gb/message/"; }
  static std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%05d.m", i);
    return name;
  }
  void ExpectWholeNewSet() const {
    for (int i = 0; i < kMessageFiles; ++i)
      ASSERT_EQ(s.Read("/message/" + Name(i)), "new " + std::to_string(i)) << Name(i);
    EXPECT_EQ(s.Read("/language.dat"), "en-gb");
    EXPECT_FALSE(s.Exists("/message/upd001.m"));
  }
  Scenario s;
};

class MessageCopyInterrupted : public LongMessageCopy,
                               public testing::WithParamInterface<Interruption> {};

TEST_P(MessageCopyInterrupted, CopiesTheWholeSetThenHandsOver) {
  s.faults = {GetParam().fault};
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out.substr(0, 4000) << run.err;
  ExpectWholeNewSet();
  EXPECT_EQ(Remounts(run), (Ids{"rw", "ro"}));
  EXPECT_TRUE(PrintedInOrder(run.out, {"All files copied\n", "no error!\n", "Heart before rebooting\n"}));
  Ids said = Spoken(run);
  if (GetParam().busySaid)
    EXPECT_TRUE(SaidInOrder(said, {msgid::kBusy, msgid::kMessagesDone, msgid::kHandOver}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MessageCopyInterrupted,
    testing::Values(Interruption{"SIGTERM", "signal:TERM:file:700", true},
                    Interruption{"SIGHUP", "signal:HUP:file:700", true},
                    Interruption{"SIGINT", "signal:INT:file:1", true},
                    Interruption{"AudioCrash", "crash:audio:file:700", false},
                    Interruption{"PlayerCrash", "crash:player:file:700", false}),
    [](const testing::TestParamInfo<Interruption>& info) { return info.param.name; });

// A set with no message file (version.dat alone) would leave the device without a voice:
// refused before anything is removed.
TEST(EmptyMessageSet, IsRefusedBeforeAnythingIsRemoved) {
  Scenario s;
  s.Disc("language.dat", "en-gb\n");
  s.Disc("en-gb/message/version.dat", "12\n");
  s.File("/message/upd001.m", "old");
  s.File("/message/version.dat", "12\n");
  s.File("/language.dat", "de-de");
  s.File("/manual.dat", "manual");
  s.keys = "after upd008\ntap confirm\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_NE(run.out.find("Pas de message dans /cdrom/en-gb/message\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Removing"), std::string::npos);
  EXPECT_TRUE(
      SaidInOrder(Spoken(run), {msgid::kMessagesFailed, msgid::kUpdateStops, msgid::kHandOver}));
  EXPECT_FALSE(Contains(Spoken(run), msgid::kMessagesDone));
  EXPECT_EQ(s.Read("/message/upd001.m"), "old");
  EXPECT_EQ(s.Read("/language.dat"), "de-de");
  EXPECT_EQ(s.Read("/manual.dat"), "manual");
  EXPECT_TRUE(Remounts(run).empty());
}

}  // namespace
