// Key scripts: what a person presses, one command a line.
//
//   tap KEY         press and release
//   press KEY       make code
//   release KEY     break code (bit 7 set)
//   hold KEY N      a press followed by N auto-repeat make codes at a keyboard's pace
//   wait MS         simulated milliseconds
//   after ID        until message ID starts (a start not yet waited for); ID|ID2 waits for
//                   whichever starts first, for a user who answers either prompt
//   busy MS         the keypad's status request answers non-zero for MS
//   # ...           comment
// KEY is a scan code (a number: 22, 0x16) or a name of input/keypad_keys.h (key5, confirm, #,
// cancel, *, vol+...). A '#' starts a comment except as the whole word where a key is due.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct KeyCommand {
  enum Kind { kTap, kPress, kRelease, kHold, kWait, kAfter, kBusy } kind;
  int code = 0;           // tap, press, release, hold
  long number = 0;        // hold: repeats; wait, busy: milliseconds
  std::string messageId;  // after
  int line = 0;
};

// The keyboard's own auto-repeat, in simulated time.
constexpr int64_t kRepeatDelayMicros = 250000;
constexpr int64_t kRepeatPeriodMicros = 33000;

// Parses a whole script; on error false with "line N: what is wrong" in *error.
bool ParseKeyScript(const std::string& text, std::vector<KeyCommand>* commands, std::string* error);

// Plays the commands: each key byte goes to `sendByte`. Returns early (false) once `stop`
// is set; waits use the simulated clock.
bool PlayKeyScript(const std::vector<KeyCommand>& commands,
                   const std::function<void(unsigned char)>& sendByte,
                   const std::atomic<bool>& stop);

// Sleeps until simulated time `untilMicros` or until `stop`; false when stopped.
bool SleepUntil(int64_t untilMicros, const std::atomic<bool>& stop);

}  // namespace sim
