// Every key of each spoken menu, and what it does: one table per menu, with the releases and
// held keys that reach the menu. A row's keys come while the menu waits; a closing key then
// shows whether the menu was still waiting.
#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"

namespace {

using testsupport::LogEvents;
using testsupport::SimResult;
using updatetest::Count;
using updatetest::HandedOver;
using updatetest::Scenario;
using updatetest::Spoken;

enum class Action { kLeave, kPrevious, kNext, kConfirm, kWrongKey, kIgnored, kAskAgain };

struct KeyRow {
  const char* name;
  const char* keys;  // key script lines
  Action action;
};

void PrintTo(const KeyRow& row, std::ostream* os) {
  *os << row.name;
}

// Each row is named after its key: key0, cancel and leave leave (and leave-menu in the language
// menu); key2 and key4 go back, key6 and key8 on; confirm and yes confirm; key1 is a digit no
// menu uses.
#define KEY_ROWS_COMMON                                                                       \
  KeyRow{"Key0", "tap key0", Action::kLeave}, KeyRow{"Cancel", "tap cancel", Action::kLeave}, \
      KeyRow{"Leave", "tap leave", Action::kLeave},                                           \
      KeyRow{"Confirm", "tap confirm", Action::kConfirm}, KeyRow {                            \
    "Yes", "tap yes", Action::kConfirm                                                        \
  }

// ---- The language menu ----
// Closing keys: "next" (its console line shows the menu still listened), then "leave".
const char kLanguageClosing[] = "wait 400\ntap key6\nwait 400\ntap key0\n";

std::vector<std::string> LanguageMarks(const std::string& out) {
  static const std::vector<std::string> kMarks = {"Exit\n", "key 2 or 4\n", "key 6 or 8\n",
                                                  "key Confirm\n", "mauvaise touche\n"};
  std::vector<std::string> found;
  size_t at = 0;
  for (;;) {
    size_t best = std::string::npos;
    std::string which;
    for (const std::string& mark : kMarks) {
      size_t p = out.find(mark, at);
      if (p < best) best = p, which = mark;
    }
    if (best == std::string::npos) return found;
    found.push_back(which.substr(0, which.size() - 1));
    at = best + which.size();
  }
}

std::vector<std::string> ExpectedLanguageMarks(Action action) {
  switch (action) {
    case Action::kLeave:
      return {"Exit"};
    case Action::kConfirm:
      return {"key Confirm"};
    case Action::kPrevious:
      return {"key 2 or 4", "key 6 or 8", "Exit"};
    case Action::kNext:
      return {"key 6 or 8", "key 6 or 8", "Exit"};
    case Action::kWrongKey:
      return {"mauvaise touche", "key 6 or 8", "Exit"};
    default:
      return {"key 6 or 8", "Exit"};
  }
}

class LanguageMenuKey : public testing::TestWithParam<KeyRow> {};

void PrepareLanguageMenu(Scenario& s) {
  s.Disc("language.dat", "en-gb\n");
  for (const char* folder : {"en-gb", "fr-fr"})
    s.Disc(std::string(folder) + "/message/version.dat", "12\n");
}

TEST_P(LanguageMenuKey, DoesItsAction) {
  const KeyRow& row = GetParam();
  Scenario s;
  PrepareLanguageMenu(s);
  s.keys = std::string("after upd008\n") + row.keys + "\n" + kLanguageClosing;
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_EQ(LanguageMarks(run.out), ExpectedLanguageMarks(row.action)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    EveryKey, LanguageMenuKey,
    testing::Values(KEY_ROWS_COMMON, KeyRow{"LeaveMenu", "tap leave-menu", Action::kLeave},
                    KeyRow{"Key2", "tap key2", Action::kPrevious},
                    KeyRow{"Key4", "tap key4", Action::kPrevious},
                    KeyRow{"Key6", "tap key6", Action::kNext},
                    KeyRow{"Key8", "tap key8", Action::kNext},
                    KeyRow{"OtherKey", "tap key1", Action::kWrongKey},
                    KeyRow{"ReleaseAlone", "release confirm", Action::kIgnored},
                    KeyRow{"HeldOtherKey", "hold key1 4\nrelease key1", Action::kWrongKey}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The erase question and the downgrade question ----
// Closing key: "leave". A row that leaves or confirms is answered by its own key; a row that
// asks again leaves the question to the closing key (its flash untouched, "upd019" said),
// which comes once the question has been asked again (a question never asked again ends the
// run at its time limit, without the hand-over).

struct Question {
  const char* prompt;  // the question's last prompt, for "after"
  void (*prepare)(Scenario&);
  bool (*confirmed)(const Scenario&, const SimResult&);
};

const std::string kOldSettings(128, 'S');

void PrepareErase(Scenario& s) {
  s.Disc("erase.dat", "");
  s.File("/dev/flh3", kOldSettings + std::string(4 * 65536 - kOldSettings.size(), '\xff'));
}
bool Erased(const Scenario& s, const SimResult&) {
  return s.Read("/dev/flh3").substr(0, kOldSettings.size()) ==
         std::string(kOldSettings.size(), '\xff');
}

void PrepareDowngrade(Scenario& s) {
  s.Disc("kel/update.img", std::string(65536, 'R'));
  s.Disc("kel/version.dat", "2.1.0\n");
  s.File("/kel/version.dat", "2.3.0\n");
}
bool Written(const Scenario&, const SimResult& run) {
  return !LogEvents(run, "flash_write").empty();
}

const Question kErase{msgid::kEraseQuestion, PrepareErase, Erased};
const Question kDowngrade{msgid::kDowngradeDecline, PrepareDowngrade, Written};

void CheckQuestion(const Question& q, const KeyRow& row) {
  Scenario s;
  q.prepare(s);
  // A question asked again is waited for, not timed: a loaded host may be slow to ask.
  const std::string untilClosing = row.action == Action::kAskAgain
                                 ? std::string("after ") + q.prompt + "\n"
                                 : std::string("wait 600\n");
  s.keys = std::string("after ") + q.prompt + "\n" + row.keys + "\n" + untilClosing + "tap key0\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  std::vector<std::string> said = Spoken(run);
  int stops = static_cast<int>(std::count(said.begin(), said.end(), msgid::kUpdateStops));
  bool asked = std::count(said.begin(), said.end(), q.prompt) >= 2;
  switch (row.action) {
    case Action::kConfirm:
      EXPECT_TRUE(q.confirmed(s, run)) << run.out;
      EXPECT_EQ(stops, 0);
      break;
    case Action::kLeave:
      EXPECT_FALSE(q.confirmed(s, run)) << run.out;
      EXPECT_EQ(stops, 1);
      EXPECT_FALSE(asked) << "asked again before leaving";
      break;
    default:
      EXPECT_FALSE(q.confirmed(s, run)) << run.out;
      EXPECT_EQ(stops, 1) << "the closing key was not read by the question\n" << run.out;
      EXPECT_TRUE(asked) << "the question was not asked again";
  }
}

const std::vector<KeyRow> kQuestionRows = {
    KEY_ROWS_COMMON,
    KeyRow{"LeaveMenu", "tap leave-menu", Action::kAskAgain},
    KeyRow{"Key2", "tap key2", Action::kAskAgain},
    KeyRow{"Key6", "tap key6", Action::kAskAgain},
    KeyRow{"OtherKey", "tap key1", Action::kAskAgain},
    KeyRow{"ReleaseAlone", "release confirm", Action::kAskAgain},
    KeyRow{"HeldOtherKey", "hold key1 4\nrelease key1", Action::kAskAgain},
};

class EraseQuestionKey : public testing::TestWithParam<KeyRow> {};
TEST_P(EraseQuestionKey, DoesItsAction) {
  CheckQuestion(kErase, GetParam());
}
INSTANTIATE_TEST_SUITE_P(EveryKey, EraseQuestionKey, testing::ValuesIn(kQuestionRows),
                         [](const auto& info) { return std::string(info.param.name); });

class DowngradeQuestionKey : public testing::TestWithParam<KeyRow> {};
TEST_P(DowngradeQuestionKey, DoesItsAction) {
  CheckQuestion(kDowngrade, GetParam());
}
INSTANTIATE_TEST_SUITE_P(EveryKey, DowngradeQuestionKey, testing::ValuesIn(kQuestionRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A keypad that fails ----
// Every read of the keypad fails from the fault's moment on: the reader gives up after ten
// failed reads, and each menu then takes the missing keys as the user leaving; the run goes
// on to the main application.

void PrepareSerialEntry(Scenario& s) {
  s.Disc("kel/update.img", std::string(65536, 'R'));
  s.Disc("kel/version.dat", "2.4.0\n");
  s.File("/kel/version.dat", "2.3.0\n");
  s.Disc("serial.dat", "12-3456-78901");
}

struct FailingKeypadCase {
  const char* name;
  void (*prepare)(Scenario&);
  const char* keys;
  const char* fault;
  // What the run shows of the menu that was left (and of the keys read before the fault).
  bool (*left)(const Scenario&, const SimResult&);
};

void PrintTo(const FailingKeypadCase& c, std::ostream* os) {
  *os << c.name;
}

bool Said(const SimResult& run, const char* id) {
  std::vector<std::string> said = Spoken(run);
  return std::count(said.begin(), said.end(), id) == 1;
}

class FailingKeypad : public testing::TestWithParam<FailingKeypadCase> {};

TEST_P(FailingKeypad, MenuIsLeftAndTheRunHandsOver) {
  const FailingKeypadCase& c = GetParam();
  Scenario s;
  c.prepare(s);
  s.keys = c.keys;
  s.faults = {c.fault};
  SimResult run = s.Run();
  ASSERT_FALSE(run.timedOut) << run.out.substr(0, 4000);
  ASSERT_TRUE(HandedOver(run)) << run.out.substr(0, 4000) << run.err;
  EXPECT_EQ(Count(run.out, "Read Keyboard: Input/output error\n"), 10) << run.out;
  EXPECT_EQ(Count(run.out, "Read Keyboard: giving up\n"), 1) << run.out;
  EXPECT_EQ(Count(run.out, "Read Keyboard"), 11) << run.out;
  EXPECT_EQ(LogEvents(run, "keypad_read").size(), 10u);
  EXPECT_TRUE(c.left(s, run)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    EachMenu, FailingKeypad,
    testing::Values(
        FailingKeypadCase{"LanguageMenu", PrepareLanguageMenu, "", "keypad-read-error",
                          [](const Scenario&, const SimResult& run) {
                            return LanguageMarks(run.out) == std::vector<std::string>{"Exit"};
                          }},
        // The fault strikes the read that waits in the menu, after a key was taken.
        FailingKeypadCase{
            "LanguageMenuAfterAKey", PrepareLanguageMenu, "after upd008\ntap key6\n",
            "keypad-read-error:20000",
            [](const Scenario&, const SimResult& run) {
              return LanguageMarks(run.out) == std::vector<std::string>{"key 6 or 8", "Exit"};
            }},
        FailingKeypadCase{"EraseQuestion", PrepareErase, "", "keypad-read-error",
                          [](const Scenario& s, const SimResult& run) {
                            return !Erased(s, run) && Said(run, msgid::kUpdateStops);
                          }},
        FailingKeypadCase{"DowngradeQuestion", PrepareDowngrade, "", "keypad-read-error",
                          [](const Scenario& s, const SimResult& run) {
                            return !Written(s, run) && Said(run, msgid::kUpdateStops);
                          }},
        // Both numbers abandoned: the device keeps its own, the firmware is still written.
        FailingKeypadCase{"SerialNumberEntry", PrepareSerialEntry, "", "keypad-read-error",
                          [](const Scenario& s, const SimResult& run) {
                            return Written(s, run) &&
                                   run.out.find("AchNumber=") == std::string::npos;
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
