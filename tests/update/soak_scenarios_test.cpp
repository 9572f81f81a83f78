// Soak: the four kinds of run, each with one fault at a random moment or inside its write
// step, must all come back to the main application (or end as documented) with the flash,
// the message folder, the serial number and the spoken outcome telling the truth.
//
// Sizes are realistic: every firmware run writes a root image of at least 100 blocks and one
// in eight 2000 blocks; every other language run copies a set of 500 message files. After
// every run each partition is as before, wholly new, or partly written only where the run
// said a failure; the message folder holds the old set or the whole new one, or part of it
// where a failure was said, and every message of the old set is there until the whole new set
// is. A run whose power was cut is run again without the fault: that run must complete it.
//
// Every run prints its seed; SOAK_SEED=<seed> SOAK_RUNS=1 repeats that run alone. The seed
// picks the kind of run and the fault in turn, so any 4 x (number of faults) consecutive
// seeds cover every pair; it also picks the moment of the fault. SOAK_RUNS (default
// kDefaultRuns) and SOAK_JOBS (runs at once, default 1) make a longer campaign; the test
// prints a table of outcomes at the end.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"

namespace {

using testsupport::SerialRecordBytes;
using testsupport::Pattern;

using testsupport::LogEvents;
using testsupport::SimResult;
using updatetest::Field;
using updatetest::Quoted;
using updatetest::Scenario;
using updatetest::Spoken;

// Builds whose runs are many times slower (emulated, thread sanitizer) leave the 2000-block
// image out.
#ifndef SOAK_LARGE_SIZES
#define SOAK_LARGE_SIZES 1
#endif
#ifndef SOAK_DEFAULT_RUNS
#define SOAK_DEFAULT_RUNS 56
#endif
constexpr int kDefaultRuns = SOAK_DEFAULT_RUNS;
constexpr unsigned kDefaultSeed = 1000;
constexpr int kRunTimeoutSeconds = 90;       // a run still going then is a hang
constexpr int kLargeRunTimeoutSeconds = 180; // the same for a run of the 2000-block image
constexpr double kHandOverBoundMs = 180000;  // device time to the main application: the clock is
                                             // scaled real time, and a loaded PC stretches it
constexpr size_t kBlock = 65536;
constexpr int kImageBlocks = 3;      // boot loader and kernel
constexpr int kPartitionBlocks = 4;  // every partition but the root image's
constexpr int kRootBlocks = 100;
constexpr int kLargeRootBlocks = 2000;
constexpr int kMessageFiles = 5;
constexpr int kLargeMessageFiles = 500;
constexpr int kPowerCutStatus = 99;
constexpr unsigned kTerminationSignals =
    (1u << (SIGHUP - 1)) | (1u << (SIGINT - 1)) | (1u << (SIGQUIT - 1)) | (1u << (SIGTERM - 1));

// A stand-in for the main application that reports the signals it was started with blocked.
const char* const kSignalReportingKel1 =
    "#!/bin/sh\n"
    "echo \"kel1 started:$*\"\n"
    "while read -r key value; do\n"
    "  case \"$key\" in SigBlk:) echo \"kel1 $key $value\";; esac\n"
    "done < /proc/self/status\n";

const std::string kDeviceSerial = SerialRecordBytes(41, 2025, 123456);
const std::string kDiscSerial = SerialRecordBytes(12, 3456, 78901);  // serialonly.dat below

// What one run works on: the root image's and the message set's sizes, chosen by its seed.
struct Sizes {
  int rootBlocks = kRootBlocks;
  int messageFiles = kMessageFiles;
};

Sizes SizesOf(unsigned seed) {
  Sizes sizes;
  const unsigned round = seed / 4;  // the kind of run is seed % 4
#if SOAK_LARGE_SIZES
  if (round % 8 == 3) sizes.rootBlocks = kLargeRootBlocks;
#endif
  if (round % 2 == 1) sizes.messageFiles = kLargeMessageFiles;
  return sizes;
}

int PartitionBlocks(int n, const Sizes& sizes) {
  return n == 2 ? sizes.rootBlocks + 4 : kPartitionBlocks;
}
int ImageBlocks(int n, const Sizes& sizes) { return n == 2 ? sizes.rootBlocks : kImageBlocks; }

std::string OldPartition(int n, const Sizes& sizes) {
  std::string bytes = Pattern(PartitionBlocks(n, sizes) * kBlock, n + 7);
  if (n == 0) bytes.replace(16, 12, kDeviceSerial);
  return bytes;
}
std::string Image(int n, const Sizes& sizes) {
  return Pattern(ImageBlocks(n, sizes) * kBlock, n + 1);
}
std::string UpdatedPartition(int n, const Sizes& sizes) {
  std::string bytes = Image(n, sizes) + OldPartition(n, sizes).substr(ImageBlocks(n, sizes) * kBlock);
  if (n == 0) bytes.replace(16, 12, kDeviceSerial);
  return bytes;
}

std::string MessageName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "new%03d.m", i);
  return name;
}

// ---- The four kinds of run: a disc, the keys a user would press, what success leaves. ----
// A disc removed early turns any run into the language menu ("upd008"): the user answers
// it too.

struct RunKind {
  const char* name;
  void (*prepare)(Scenario&, const Sizes&);
  const char* keys;
  const char* successId;  // said only when the run did what it is for
};

// Every prompt the runs can say, as a short ".m" file in gener/: a failure must be heard,
// not only logged as a message with no file.
void AddPrompts(Scenario& s) {
  static const char* const kIds[] = {msgid::kGreeting,
                                     msgid::kFirmwareEnd,
                                     msgid::kUpdateStarted,
                                     msgid::kLanguageMenu,
                                     msgid::kLanguageMenuKeys,
                                     msgid::kWaitKeypad,
                                     msgid::kDiscVersion,
                                     msgid::kLanguageChosen,
                                     msgid::kMessagesChecking,
                                     msgid::kMessagesMismatch,
                                     msgid::kDowngrade,
                                     msgid::kDowngradeConfirm,
                                     msgid::kDowngradeDecline,
                                     msgid::kWritingStarts,
                                     msgid::kUpdateStops,
                                     msgid::kFirmwareDone,
                                     msgid::kMessagesDone,
                                     msgid::kMessagesFailed,
                                     msgid::kHandOver,
                                     msgid::kBusy,
                                     msgid::kFlashError,
                                     msgid::kWritingTakesTime,
                                     msgid::kEraseQuestion,
                                     msgid::kSerialFour,
                                     msgid::kSerialSix,
                                     msgid::kVersionPoint,
                                     "000000",
                                     "000001",
                                     "000002",
                                     "000005",
                                     msgid::kVolumeLimit,
                                     msgid::kKeyRefused};
  const std::string adpcm = std::string("\x22\x56\0\0", 4) + std::string(400, '\x17');  // 22050 Hz
  for (const char* id : kIds) s.Disc(std::string("gener/") + id + ".m", adpcm);
}

void PrepareFirmware(Scenario& s, const Sizes& sizes) {
  s.Disc("kel/flh0", Image(0, sizes));
  s.Disc("kel/flh1", Image(1, sizes));
  s.Disc("kel/update.img", Image(2, sizes));
  s.Disc("kel/version.dat", "2.1.0\n");
  s.File("/kel/version.dat", "2.0.5\n");
}
void PrepareSerialOnly(Scenario& s, const Sizes&) {
  s.Disc("serialonly.dat", "12-3456-78901");
}
void PrepareErase(Scenario& s, const Sizes&) {
  s.Disc("erase.dat", "");
}
void PrepareLanguage(Scenario& s, const Sizes& sizes) {
  s.Disc("language.dat", "en-gb\n");
  for (const char* folder : {"en-gb", "fr-fr"}) {
    std::string set = std::string(folder) + "/message/";
    for (int i = 1; i <= sizes.messageFiles; ++i) s.Disc(set + MessageName(i), "new message");
    s.Disc(set + "language.dat", folder);
    s.Disc(set + "version.dat", "12\n");
  }
  s.File("/message/upd001.m", "old");
  s.File("/message/version.dat", "12\n");
  s.File("/language.dat", "de-de");
}

// The serial-number-only run types both parts, so that it writes.
const std::vector<RunKind> kRunKinds = {
    {"firmware", PrepareFirmware, "after upd008\ntap confirm\n", msgid::kFirmwareDone},
    {"serial-only", PrepareSerialOnly,
     "after upd998|upd008\ntap key2\ntap confirm\nafter upd999\ntap key1\ntap confirm\n",
     msgid::kWritingStarts},
    {"erase", PrepareErase, "after upd997|upd008\ntap confirm\n", msgid::kWritingStarts},
    {"language", PrepareLanguage, "after upd008\ntap confirm\n", msgid::kMessagesDone},
};

// ---- The faults: each makes a scenario change from a random moment. ----

struct Fault {
  const char* name;
  // Adds the fault to `s` (simulator faults, keys) or returns a signal to send. `inside` is
  // a moment inside the run's write step: "flhN:BLOCK" or "file:N".
  testsupport::TimedSignal (*apply)(Scenario& s, const std::string& inside, std::mt19937& random);
};

constexpr int kLatestFaultMs = 12000;   // device time: the runs last about this long
constexpr double kLatestSignalS = 1.0;  // real time at the test's speed

int Moment(std::mt19937& random) {
  return std::uniform_int_distribution<int>(0, kLatestFaultMs)(random);
}
std::string Partition(std::mt19937& random) {
  return "flh" + std::to_string(std::uniform_int_distribution<int>(0, 3)(random));
}
int Pick(std::mt19937& random, int from, int to) {
  return std::uniform_int_distribution<int>(from, to)(random);
}

// A block or file inside the write step of the run: what the run writes, and where.
std::string InsideTheWrite(const RunKind& kind, const Sizes& sizes, std::mt19937& random) {
  const std::string name = kind.name;
  if (name == "serial-only") return "flh0:0";
  if (name == "erase") return "flh3:0";
  if (name == "language") return "file:" + std::to_string(Pick(random, 1, sizes.messageFiles));
  int n = std::min(Pick(random, 0, 3), 2);  // the root image, most often
  return "flh" + std::to_string(n) + ":" + std::to_string(Pick(random, 0, ImageBlocks(n, sizes) - 1));
}

template <int kSignal>
testsupport::TimedSignal SendSignal(Scenario&, const std::string&, std::mt19937& random) {
  return {kSignal, std::uniform_real_distribution<double>(0.0, kLatestSignalS)(random)};
}
template <const char* kSignalName>
testsupport::TimedSignal SignalInWrite(Scenario& s, const std::string& inside, std::mt19937&) {
  s.faults.push_back(std::string("signal:") + kSignalName + ":" + inside);
  return {};
}
template <const char* kThread>
testsupport::TimedSignal Crash(Scenario& s, const std::string&, std::mt19937& random) {
  s.faults.push_back(std::string("crash:") + kThread + ":" + std::to_string(Moment(random)));
  return {};
}
// Any service thread; the writing thread itself stops writing (see the scenario tests).
testsupport::TimedSignal CrashInWrite(Scenario& s, const std::string& inside, std::mt19937& random) {
  static const char* const kThreads[] = {"player", "audio", "keypad", "controller", "heartbeat"};
  s.faults.push_back(std::string("crash:") + kThreads[random() % std::size(kThreads)] + ":" + inside);
  return {};
}
testsupport::TimedSignal RemoveDisc(Scenario& s, const std::string&, std::mt19937& random) {
  bool atRemount = std::uniform_int_distribution<int>(0, 3)(random) == 0;
  s.faults.push_back("disc-removed:" +
                     (atRemount ? std::string("rw") : std::to_string(Moment(random))));
  return {};
}
testsupport::TimedSignal RemoveDiscInWrite(Scenario& s, const std::string& inside, std::mt19937&) {
  s.faults.push_back("disc-removed:" + inside);
  return {};
}
testsupport::TimedSignal FlashReadError(Scenario& s, const std::string&, std::mt19937& random) {
  s.faults.push_back("flash-read-error:" + Partition(random));
  return {};
}
testsupport::TimedSignal FlashWriteError(Scenario& s, const std::string&, std::mt19937& random) {
  std::string block =
      std::to_string(std::uniform_int_distribution<int>(0, kImageBlocks - 1)(random));
  s.faults.push_back("flash-write-error:" + Partition(random) + ":" + block);
  return {};
}
// A flash block of the write failing, or, in a language run, a message file's write.
testsupport::TimedSignal WriteErrorInWrite(Scenario& s, const std::string& inside, std::mt19937&) {
  if (inside.rfind("file:", 0) == 0)
    s.faults.push_back("write-error:/message/.new-" + MessageName(std::stoi(inside.substr(5))));
  else
    s.faults.push_back("flash-write-error:" + inside);
  return {};
}
// The power fails inside the write: at a flash block, or as a file of the message set is made
// (the language file, made after the messages, included).
testsupport::TimedSignal PowerCutInWrite(Scenario& s, const std::string& inside,
                                         std::mt19937& random) {
  if (inside.rfind("file:", 0) == 0) {
    const int files = std::stoi(inside.substr(5));
    const int file = Pick(random, 0, 7) == 0 ? files + 1 : files;
    s.faults.push_back("power-cut:message:" + std::to_string(file));
  } else {
    s.faults.push_back("power-cut:" + inside);
  }
  return {};
}
// A root file system with little room left: a message set that does not fit is refused
// before anything changes, one that fits is installed.
testsupport::TimedSignal FullRoot(Scenario& s, const std::string&, std::mt19937& random) {
  s.faults.push_back("root-free:" + std::to_string(Pick(random, 0, 1200) * 1024));
  return {};
}
testsupport::TimedSignal ControllerHangUp(Scenario& s, const std::string&, std::mt19937& random) {
  s.faults.push_back("controller-hangup:" + std::to_string(Moment(random)));
  return {};
}
// Keys of every menu, pressed and released quickly, before the run's own keys.
testsupport::TimedSignal KeyBurst(Scenario& s, const std::string&, std::mt19937& random) {
  static const char* const kKeys[] = {"key0", "key1",    "key2", "key3",  "key4",      "key6",
                                      "key8", "confirm", "yes",  "leave", "leave-menu"};
  std::string burst = "wait " + std::to_string(Moment(random)) + "\n";
  int count = std::uniform_int_distribution<int>(5, 20)(random);
  for (int i = 0; i < count; ++i)
    burst += std::string("tap ") + kKeys[random() % std::size(kKeys)] + "\nwait 20\n";
  s.keys = burst + s.keys;
  return {};
}

constexpr char kPlayer[] = "player", kAudio[] = "audio", kKeypad[] = "keypad",
               kController[] = "controller", kHeartbeat[] = "heartbeat";
constexpr char kHup[] = "HUP", kInt[] = "INT", kQuit[] = "QUIT", kTerm[] = "TERM";

const std::vector<Fault> kFaults = {
    {"SIGTERM", SendSignal<SIGTERM>},        {"SIGINT", SendSignal<SIGINT>},
    {"SIGHUP", SendSignal<SIGHUP>},          {"SIGQUIT", SendSignal<SIGQUIT>},
    {"crash:player", Crash<kPlayer>},        {"crash:audio", Crash<kAudio>},
    {"crash:keypad", Crash<kKeypad>},        {"crash:controller", Crash<kController>},
    {"crash:heartbeat", Crash<kHeartbeat>},  {"disc-removed", RemoveDisc},
    {"flash-read-error", FlashReadError},    {"flash-write-error", FlashWriteError},
    {"controller-hangup", ControllerHangUp}, {"key-burst", KeyBurst},
    {"write:SIGHUP", SignalInWrite<kHup>},   {"write:SIGINT", SignalInWrite<kInt>},
    {"write:SIGQUIT", SignalInWrite<kQuit>}, {"write:SIGTERM", SignalInWrite<kTerm>},
    {"write:crash", CrashInWrite},           {"write:disc-removed", RemoveDiscInWrite},
    {"write:write-error", WriteErrorInWrite},  {"write:power-cut", PowerCutInWrite},
    {"full-root", FullRoot},
};

bool IsPowerCut(const std::string& fault) { return fault == "write:power-cut"; }

// ---- What a run must show, whatever the fault. ----

double TimeOf(const std::string& logLine) {
  std::smatch m;
  static const std::regex pattern("\"t_ms\":([0-9.]+)");
  return std::regex_search(logLine, m, pattern) ? std::stod(m[1].str()) : -1;
}

bool IsFailure(const std::string& line) {
  auto has = [&](const std::string& text) { return line.find(text) != std::string::npos; };
  if (has("\"event\":\"message\""))
    return has(Quoted(msgid::kFlashError)) || has(Quoted(msgid::kMessagesFailed));
  // A partition that cannot be read is no failure: its first block is read only to keep
  // the serial number, which is checked on its own below.
  if (has("\"event\":\"flash_write\"") || has("\"event\":\"flash_open\""))
    return has("\"result\":\"fault\"") || has("\"result\":\"short\"") ||
           has("\"result\":\"past end\"");
  return false;
}

// A failure the user heard of: its prompt played, from the disc or from memory.
bool IsFailureSaid(const std::string& line) {
  return line.find("\"event\":\"message\"") != std::string::npos &&
         (line.find(Quoted(msgid::kFlashError)) != std::string::npos ||
          line.find(Quoted(msgid::kMessagesFailed)) != std::string::npos) &&
         line.find("\"file\":\"missing\"") == std::string::npos;
}

bool IsSuccessSaid(const std::string& line) {
  return line.find("\"event\":\"message\"") != std::string::npos &&
         (line.find(Quoted(msgid::kFirmwareDone)) != std::string::npos ||
          line.find(Quoted(msgid::kMessagesDone)) != std::string::npos);
}

bool IsPartitionWritten(const std::string& line) {
  return line.find("\"event\":\"flash_write\"") != std::string::npos &&
         line.find("\"result\"") == std::string::npos;
}

struct Outcome {
  std::string end;         // "hand-over", "exit" or what went wrong
  double handOverMs = -1;  // device time of the main application's start
  std::vector<std::string> partitions;  // each partition: "old", "new" or "partial..."
  std::string messages;                 // the message folder: "old", "new", "partial..."
  std::vector<std::string> problems;
};

// A signal sent as the hand-over ends reaches the main application, which takes it as it
// must: the run handed over even if kel1 ended before it could report.
bool EndedByTheSignal(const SimResult& run, int signal) {
  return signal != 0 && run.status == 128 + signal && !LogEvents(run, "exec").empty();
}

// Each partition as the run left it: as before, wholly new, or partly written (a problem
// unless the run said a failure).
std::string PartitionState(const RunKind& kind, const Scenario& s, const Sizes& sizes, int n) {
  const std::string name = kind.name;
  std::string now = s.Read("/dev/flh" + std::to_string(n));
  std::string old = OldPartition(n, sizes);
  if (now == old) return "old";
  if (name == "firmware" && n < 3 && now == UpdatedPartition(n, sizes)) return "new";
  if (name == "erase" && n == 3 && now == std::string(128, '\xff') + old.substr(128)) return "new";
  // The serial-number-only run changes bytes 16 to 27 of the boot loader and nothing else.
  if (name == "serial-only" && n == 0 && now.size() == old.size() &&
      now.substr(0, 16) == old.substr(0, 16) && now.substr(28) == old.substr(28))
    return "new";
  return "partial";
}

// The message folder: the old set, the whole new set, part of the new one, or none at all.
std::string MessageState(const Scenario& s, const Sizes& sizes) {
  bool oldThere = s.Exists("/message/upd001.m") && s.Read("/language.dat") == "de-de";
  int copied = 0;
  for (int i = 1; i <= sizes.messageFiles; ++i)
    if (s.Exists("/message/" + MessageName(i)) && s.Read("/message/" + MessageName(i)) == "new message")
      ++copied;
  bool anyNew = false;
  for (int i = 1; i <= sizes.messageFiles && !anyNew; ++i) anyNew = s.Exists("/message/" + MessageName(i));
  if (oldThere && !anyNew) return "old";
  std::string language = s.Exists("/language.dat") ? s.Read("/language.dat") : "";
  if (!oldThere && copied == sizes.messageFiles && (language == "en-gb" || language == "fr-fr"))
    return "new";
  return anyNew || oldThere ? "partial" : "wiped";
}

Outcome Judge(const RunKind& kind, const Scenario& s, const Sizes& sizes, const SimResult& run,
              int signal) {
  Outcome o;
  auto problem = [&](const std::string& what) { o.problems.push_back(what); };
  std::vector<std::string> execs = LogEvents(run, "exec");
  bool started = run.out.find("kel1 started:") != std::string::npos;
  if (run.timedOut) {
    o.end = "HANG";
  } else if (EndedByTheSignal(run, signal)) {
    o.end = "hand-over, kel1 took the signal";
    o.handOverMs = TimeOf(execs.back());
  } else if (started) {
    o.end = "hand-over";
    o.handOverMs = execs.empty() ? -1 : TimeOf(execs.back());
    std::smatch m;
    if (!std::regex_search(run.out, m, std::regex("kel1 SigBlk: ([0-9a-f]+)")))
      problem("kel1 did not report its signal mask");
    else if ((std::stoull(m[1].str(), nullptr, 16) & kTerminationSignals) != 0)
      problem("kel1 started with termination signals blocked: " + m[1].str());
    if (o.handOverMs > kHandOverBoundMs) problem("hand-over late: " + std::to_string(o.handOverMs));
  } else if (run.status == 0 && !LogEvents(run, "exit").empty()) {
    o.end = "exit";
  } else {
    o.end = "STATUS " + std::to_string(run.status);
  }
  if (run.status == kPowerCutStatus || (run.status > 128 && !EndedByTheSignal(run, signal)))
    problem("simulator ended by status " + std::to_string(run.status));
  if (run.err.find("Sanitizer") != std::string::npos) problem("sanitizer report");

  bool failed = false;
  bool failureSaid = false;
  for (const std::string& line : run.log) {
    if (failed && IsPartitionWritten(line)) problem("partition written after a failure: " + line);
    if (failed && IsSuccessSaid(line)) problem("success said after a failure: " + line);
    failed = failed || IsFailure(line);
    failureSaid = failureSaid || IsFailureSaid(line);
  }
  for (int n = 0; n < 4; ++n) {
    std::string state = PartitionState(kind, s, sizes, n);
    if (state == "partial") {
      state = failureSaid ? "partial, failure said" : "PARTIAL, NO FAILURE SAID";
      if (!failureSaid) problem("flh" + std::to_string(n) + " partly written, no failure said");
    }
    o.partitions.push_back(state);
  }
  if (std::string(kind.name) == "language") {
    o.messages = MessageState(s, sizes);
    if (o.messages == "partial") {
      o.messages = failureSaid ? "partial, failure said" : "PARTIAL, NO FAILURE SAID";
      if (!failureSaid) problem("message folder partly written, no failure said");
    } else if (o.messages == "wiped") {
      problem("message folder wiped");
    }
    if (o.messages != "new" && s.Read("/message/upd001.m") != "old")
      problem("a message of the old set is missing");
  }

  // A serial-number-only run may take the disc's number or what the user typed for the
  // second and third parts; the first part always comes from the device or the disc.
  std::string serial = s.Read("/dev/flh0").substr(16, 12);
  bool serialChanges = std::string(kind.name) == "serial-only";
  bool kept = serial == kDeviceSerial ||
              (serialChanges && (serial.substr(0, 4) == kDeviceSerial.substr(0, 4) ||
                                 serial.substr(0, 4) == kDiscSerial.substr(0, 4)));
  if (!kept) problem("serial number lost");

  std::vector<std::string> said = Spoken(run);
  auto saidId = [&](const char* id) {
    return std::find(said.begin(), said.end(), id) != said.end();
  };
  if (std::string(kind.successId) == msgid::kFirmwareDone && saidId(msgid::kFirmwareDone))
    for (int n = 0; n < 3; ++n)
      if (o.partitions[n] != "new") problem("upd021 said but flh" + std::to_string(n) + " not updated");
  if (std::string(kind.successId) == msgid::kMessagesDone && saidId(msgid::kMessagesDone) &&
      o.messages != "new")
    problem("upd022 said but the message folder is " + o.messages);
  if (o.end.rfind("hand-over", 0) != 0 && o.end != "exit") problem("ended as " + o.end);
  return o;
}

// ---- The campaign ----

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

struct Cell {
  std::map<std::string, int> ends;
  double maxHandOverMs = 0;
  int bad = 0;
};

// What the whole campaign left: every run's end, every partition and message folder.
struct Totals {
  int runs = 0, handedOver = 0, exits = 0, hangs = 0, faulty = 0;
  std::map<std::string, int> partitions;  // "old", "new", "partial, failure said"...
  std::map<std::string, int> messages;
  int serialLost = 0;

  void Add(const Outcome& o) {
    ++runs;
    if (o.end.rfind("hand-over", 0) == 0) ++handedOver;
    if (o.end == "exit") ++exits;
    if (o.end == "HANG") ++hangs;
    if (!o.problems.empty()) ++faulty;
    for (const std::string& state : o.partitions) ++partitions[state];
    if (!o.messages.empty()) ++messages[o.messages];
    for (const std::string& p : o.problems) serialLost += p == "serial number lost";
  }
  void Print() const {
    std::printf("\nruns %d | handed over %d | documented exit %d | hangs %d | faulty %d | "
                "serial numbers lost %d\n",
                runs, handedOver, exits, hangs, faulty, serialLost);
    std::printf("partitions (4 a run):");
    for (const auto& [state, n] : partitions) std::printf(" %s %d |", state.c_str(), n);
    std::printf("\nmessage folders (language runs):");
    for (const auto& [state, n] : messages) std::printf(" %s %d |", state.c_str(), n);
    std::printf("\n");
  }
};

std::string Tail(const std::string& text, size_t most) {
  return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

TEST(Soak, EveryRunComesBackWhateverTheFault) {
  const int runs = EnvInt("SOAK_RUNS", kDefaultRuns);
  const unsigned firstSeed = static_cast<unsigned>(EnvInt("SOAK_SEED", kDefaultSeed));
  const int jobs = std::max(1, EnvInt("SOAK_JOBS", 1));
  std::atomic<int> next{0};
  std::mutex lock;
  std::map<std::pair<std::string, std::string>, Cell> table;
  Totals totals;

  auto worker = [&] {
    for (int i = next++; i < runs; i = next++) {
      unsigned seed = firstSeed + static_cast<unsigned>(i);
      const RunKind& kind = kRunKinds[seed % kRunKinds.size()];
      const Fault& fault = kFaults[(seed / kRunKinds.size()) % kFaults.size()];
      std::mt19937 random(seed);
      const Sizes sizes = SizesOf(seed);
      Scenario s;
      kind.prepare(s, sizes);
      AddPrompts(s);
      for (int n = 0; n < 4; ++n) s.File("/dev/flh" + std::to_string(n), OldPartition(n, sizes));
      s.File("/kel/kel1", kSignalReportingKel1);
      s.keys = kind.keys;
      testsupport::TimedSignal signal = fault.apply(s, InsideTheWrite(kind, sizes, random), random);
      std::string script = s.device + "/../keys.txt";
      testsupport::WriteFile(script, s.keys);
      std::vector<std::string> args = {"--keys", script,         "--speed",
                                       s.speed,  "--controller", s.controller};
      for (const std::string& f : s.faults) args.insert(args.end(), {"--fault", f});
      const int timeout = sizes.rootBlocks > kRootBlocks ? kLargeRunTimeoutSeconds : kRunTimeoutSeconds;
      SimResult run = testsupport::RunSim(s.device, args, timeout, {}, signal);
      // After a power cut: the old set whole (its message and language) or the new one; the
      // disc run again completes the update.
      std::vector<std::string> cutProblems;
      const bool cut = IsPowerCut(fault.name) && run.status == kPowerCutStatus;
      if (cut) {
        if (std::string(kind.name) == "language" && MessageState(s, sizes) != "new" &&
            (s.Read("/message/upd001.m") != "old" || s.Read("/language.dat") != "de-de"))
          cutProblems.push_back("after the power cut the old set is not whole");
        std::vector<std::string> again = {"--keys", script, "--speed", s.speed, "--controller",
                                          s.controller};
        run = testsupport::RunSim(s.device, again, timeout, {}, {});
      }
      Outcome o = Judge(kind, s, sizes, run, signal.signal);
      if (cut) o.end += " (run again after a power cut)";
      o.problems.insert(o.problems.end(), cutProblems.begin(), cutProblems.end());
      if (IsPowerCut(fault.name)) {
        for (const std::string& state : o.partitions)
          if (state != "old" && state != "new")
            o.problems.push_back("rerun left a partition " + state);
        if (std::string(kind.name) == "language" && o.messages != "new")
          o.problems.push_back("rerun left the message folder " + o.messages);
      }
      // Fit first: a set is refused whole before anything changes, or installed whole.
      if (std::string(fault.name) == "full-root" && std::string(kind.name) == "language" &&
          o.messages != "old" && o.messages != "new")
        o.problems.push_back("a set that does not fit was begun: " + o.messages);

      std::lock_guard<std::mutex> guard(lock);
      std::string what = fault.name;
      for (const std::string& f : s.faults) what += " " + f;
      if (signal.signal != 0) what += " at " + std::to_string(signal.afterSeconds) + " s";
      std::string sizeText = std::string(kind.name) == "firmware" ? " (" + std::to_string(sizes.rootBlocks) + " blocks)"
                             : std::string(kind.name) == "language" ? " (" + std::to_string(sizes.messageFiles) + " files)"
                                                                    : "";
      std::printf("seed %u: %s%s, %s -> %s\n", seed, kind.name, sizeText.c_str(), what.c_str(),
                  o.end.c_str());
      totals.Add(o);
      Cell& cell = table[{kind.name, fault.name}];
      ++cell.ends[o.end];
      cell.maxHandOverMs = std::max(cell.maxHandOverMs, o.handOverMs);
      if (!o.problems.empty()) {
        ++cell.bad;
        std::string all;
        for (const std::string& p : o.problems) all += "! " + p + "\n";
        ADD_FAILURE() << "seed " << seed << " (" << kind.name << ", " << what << "):\n"
                      << all << "keys:\n"
                      << s.keys << "--- out (end)\n"
                      << Tail(run.out, 8000) << "--- err\n"
                      << Tail(run.err, 4000);
      }
    }
  };
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) workers.emplace_back(worker);
  for (std::thread& w : workers) w.join();

  std::printf("\n%-12s | %-18s | %-40s | %-6s | %s\n", "run", "fault", "ended (runs)", "faulty",
              "max hand-over (device ms)");
  for (const auto& [key, cell] : table) {
    std::string ends;
    for (const auto& [end, n] : cell.ends) ends += end + " " + std::to_string(n) + "  ";
    std::printf("%-12s | %-18s | %-40s | %-6d | %.0f\n", key.first.c_str(), key.second.c_str(),
                ends.c_str(), cell.bad, cell.maxHandOverMs);
  }
  totals.Print();
}

}  // namespace
