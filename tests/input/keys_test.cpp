// Key dispatch and digit entry, from scan-code bytes on the keypad to what the caller gets
// and what is said.
#include "input/keys.h"

#include <cstdio>
#include <string>
#include <vector>

#include "fake_sound.h"
#include "gtest/gtest.h"
#include "input/keypad.h"
#include "keypad_rig.h"

namespace {

using fakesound::Call;
using keypadtest::KeypadRig;
using keypadtest::Taps;
using Bytes = std::vector<unsigned char>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// Builds the bytes of a key kept down: the make code repeated makeCodes times, then one break
// code, which is the same code with bit 7 set. Hold(23, 9) is nine bytes of 23 followed by 151.
Bytes Hold(unsigned char code, int makeCodes) {
  Bytes bytes(static_cast<size_t>(makeCodes), code);
  bytes.push_back(code | 0x80);
  return bytes;
}

// Bytes the dispatch must swallow, with the calls they make; a tap of key 4 follows, and
// its press must be the first event GetKey returns.
struct HandledCase {
  const char* name;
  Bytes bytes;
  // The exact calls in order, so a missing, extra or swapped call fails the case.
  std::vector<Call> calls;
};

class GetKeyHandles : public ::testing::TestWithParam<HandledCase> {};

TEST_P(GetKeyHandles, AndReturnsOnlyTheNextOtherEvent) {
  const HandledCase& c = GetParam();
  KeypadRig rig;
  rig.Start();
  // GetKey blocks until it has an event to return. The tap of key 4 ends that wait, and the
  // swallowed bytes are fully dispatched by then because they come first.
  rig.Send(Join({c.bytes, Taps({4})}));
  EXPECT_EQ(GetKey(), KEY_PRESS | 4);
  EXPECT_EQ(fakesound::Calls(), c.calls);
}

// Fields are the function called, its argument as text and the keep value, 0 where the function
// takes none.
const Call kRefusal{"PlayMessage", "101165", 0};
const Call kDown{"VolumeDown", "", 0};
const Call kUp{"VolumeUp", "", 0};

// A held key sends several make codes but must act once: nine codes of 23 give one VolumeDown. In
// the last row each tap counts by itself, so two taps of 24 give two VolumeUp calls, and key 30
// adds none.
INSTANTIATE_TEST_SUITE_P(
    Table, GetKeyHandles,
    ::testing::Values(
        HandledCase{"RefusedKeyTap", Taps({0}), {kRefusal}},
        HandledCase{"RefusedKeyHeld", Hold(0, 6), {kRefusal}},
        HandledCase{"VolumeDownTap", Taps({23}), {kDown}},
        HandledCase{"VolumeDownHeldChangesOnce", Hold(23, 9), {kDown}},
        HandledCase{"VolumeUpTap", Taps({24}), {kUp}},
        HandledCase{"VolumeUpHeldChangesOnce", Hold(24, 9), {kUp}},
        HandledCase{"IgnoredKeyEveryEvent", Hold(30, 6), {}},
        HandledCase{"SeveralInARow", Taps({24, 24, 30, 23, 0}), {kUp, kUp, kDown, kRefusal}}),
    [](const auto& row) { return std::string(row.param.name); });

// An event is the key code plus 256 for a press, 512 for held or 1024 for a release. Six make
// codes of key 12 give one press (268), a single held event (524) and, after the break code, the
// release (1036). The three taps add two events each, which makes the nine reads; a tenth would
// block.
TEST(GetKey, ReturnsPressHeldAndReleaseOfOtherKeys) {
  KeypadRig rig;
  rig.Start();
  rig.Send(Join({Hold(12, 6), Taps({22, 60, 8})}));
  std::vector<int> got;
  for (int i = 0; i < 9; ++i) got.push_back(GetKey());
  EXPECT_EQ(got, (std::vector<int>{268, 524, 1036, 278, 1046, 316, 1084, 264, 1032}));
  EXPECT_TRUE(fakesound::Calls().empty());
}

// The reader thread announces itself at some moment of the entry.
std::string WithoutReaderLine(std::string out) {
  size_t at = out.find("ScanKeys thread=");
  // Erases through the newline. Without one, npos + 1 wraps to 0 and the count becomes huge, so
  // the erase runs to the end of the text.
  if (at != std::string::npos) out.erase(at, out.find('\n', at) + 1 - at);
  return out;
}

struct EntryCase {
  const char* name;
  int maxDigits;
  Bytes bytes;
  // The typed digits as a number, or -1 when the entry yields none.
  int result;
  std::vector<long> spoken;  // SayNumber, each with keep 0
  std::string console;
};

// GoogleTest finds these overloads by argument type and prints the case name instead of dumping
// the raw bytes of the struct.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const HandledCase& c, std::ostream* os) { *os << c.name; }

class EnterNumberCase : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EnterNumberCase, GivesTheNumberTyped) {
  const EntryCase& c = GetParam();
  KeypadRig rig;
  ::testing::internal::CaptureStdout();
  // Output is already captured when the reader starts, so its line can land anywhere in the text
  // and is cut out before the comparison.
  rig.Start();
  rig.Send(c.bytes);  // nothing after them: an entry that waits for more would hang here
  int result = EnterNumber(c.maxDigits);
  std::fflush(stdout);
  std::string out = WithoutReaderLine(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(result, c.result);
  std::vector<Call> expected;
  for (long digit : c.spoken) expected.push_back(Call{"SayNumber", std::to_string(digit), 0});
  std::vector<Call> spoken;
  // Volume and refusal calls made during the entry are left out here, so the comparison covers the
  // spoken digits only.
  for (const auto& call : fakesound::Calls())
    if (call.what == "SayNumber") spoken.push_back(call);
  EXPECT_EQ(spoken, expected);
  EXPECT_EQ(out, c.console);
}

// A typed digit prints on its own line, and key 22 adds "#" and a blank line. Reaching maxDigits
// ends the entry without the "#". For LeadingZerosKept, keys 21, 3 and 17 give the text "009",
// which the console shows whole while the result is 9. Abandoned entries return -1 and print no
// AchNumber line, though digits already typed stay spoken and printed.
INSTANTIATE_TEST_SUITE_P(
    Table, EnterNumberCase,
    ::testing::Values(
        EntryCase{"DigitThenEndKey", 4, Taps({4, 22}), 1, {1}, "1\n#\n\nAchNumber=1\n"},
        EntryCase{"MaxDigitsEndsWithoutEndKey", 4, Taps({3, 3, 3, 3}), 0, {0, 0, 0, 0},
                  "0\n0\n0\n0\nAchNumber=0000\n"},
        EntryCase{"CancelKey", 4, Taps({20}), -1, {}, ""},
        EntryCase{"CancelDiscardsDigits", 6, Taps({4, 6, 20}), -1, {1, 2}, "1\n2\n"},
        EntryCase{"ReleasesAndHeldSkipped", 4, Join({Hold(6, 7), Taps({16, 22})}), 28, {2, 8},
                  "2\n8\n#\n\nAchNumber=28\n"},
        EntryCase{"OtherKeyAbandons", 4, Taps({7, 8}), -1, {3}, "3\n"},
        EntryCase{"LeaveKeyAbandons", 6, Taps({29}), -1, {}, ""},
        EntryCase{"MenuLeaveKeyAbandons", 6, Taps({60}), -1, {}, ""},
        EntryCase{"OnlyEndKey", 4, Taps({22}), -1, {}, "#\n\n"},
        EntryCase{"NoDigitsAllowed", 0, {}, -1, {}, ""},
        EntryCase{"LeadingZerosKept", 6, Taps({21, 3, 17, 22}), 9, {0, 0, 9},
                  "0\n0\n9\n#\n\nAchNumber=009\n"},
        EntryCase{"VolumeAndIgnoredKeysDoNotEndIt", 4, Taps({5, 24, 30, 0, 27, 22}), 19, {1, 9},
                  "1\n9\n#\n\nAchNumber=19\n"},
        EntryCase{"SixDigitSerial", 6, Taps({17, 27, 26, 15, 25, 11}), 997755, {9, 9, 7, 7, 5, 5},
                  "9\n9\n7\n7\n5\n5\nAchNumber=997755\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Every digit key types its digit (several keys share one).
class DigitKey : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(DigitKey, TypesItsDigit) {
  KeypadRig rig;
  rig.Start();
  rig.Send(Taps({GetParam().first}));
  ::testing::internal::CaptureStdout();
  // With a limit of one digit the entry ends on the press itself, so no end key is sent.
  EXPECT_EQ(EnterNumber(1), GetParam().second);
  ::testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(
    Vocabulary, DigitKey,
    ::testing::Values(std::pair{3, 0}, std::pair{21, 0}, std::pair{4, 1}, std::pair{5, 1},
                      std::pair{6, 2}, std::pair{7, 3}, std::pair{19, 3}, std::pair{10, 4},
                      std::pair{11, 5}, std::pair{25, 5}, std::pair{12, 6}, std::pair{15, 7},
                      std::pair{26, 7}, std::pair{16, 8}, std::pair{17, 9}, std::pair{27, 9}),
    [](const auto& row) {
      // The code is part of the name because digits repeat: codes 3 and 21 both type 0, and test
      // names must be unique.
      return "Code" + std::to_string(row.param.first) + "Digit" + std::to_string(row.param.second);
    });

}  // namespace
