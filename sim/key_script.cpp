/*
 * Parses a key script into commands, then plays them in order on the calling thread. A table gives
 * each command name its operand letters, and the line parser walks those letters, so a new command
 * made of the same operand kinds needs a table entry and a case in the player. Playing turns keys
 * into bytes for the callback; its waits keep looking at the stop flag so that it can end early.
 * One cursor into the shared ring of message ids lasts for the whole script, which ties each wait
 * for a message to the ones before it.
 */
#include "sim/key_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "input/keypad_keys.h"
#include "platform/sim/sim.h"

namespace sim {
namespace {

struct Syntax {
  KeyCommand::Kind kind;
  const char* operands;  // "c" key, "n" count or milliseconds, "i" message id
};

const std::map<std::string, Syntax>& Commands() {
  static const std::map<std::string, Syntax> commands = {
      {"tap", {KeyCommand::kTap, "c"}},       {"press", {KeyCommand::kPress, "c"}},
      {"release", {KeyCommand::kRelease, "c"}}, {"hold", {KeyCommand::kHold, "cn"}},
      {"wait", {KeyCommand::kWait, "n"}},     {"after", {KeyCommand::kAfter, "i"}},
      {"busy", {KeyCommand::kBusy, "n"}}};
  return commands;
}

bool ParseNumber(const std::string& word, long low, long high, long* value) {
  // strtol would read an empty word as 0 with nothing left over, so it has to be refused first.
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts 22 and 0x16 alike, but also reads a leading zero as octal: 010 is 8.
  long parsed = std::strtol(word.c_str(), &end, 0);
  if (*end != '\0' || errno != 0 || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// One operand of kind `kind` into the command; the reason on error.
bool ParseOperand(char kind, const std::string& word, KeyCommand* command, std::string* why) {
  long value = 0;
  switch (kind) {
    case 'c': {
      // A word that starts like a number is a scan code, as in scripts older than key names.
      if (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-' || word[0] == '+') {
        // Codes end at 127 because bit 7 marks a release. A word such as -5 fails here as a bad
        // scan code and is not looked up as a name.
        if (!ParseNumber(word, 0, 127, &value)) {
          *why = "unknown scan code '" + word + "' (0 to 127)";
          return false;
        }
        command->code = static_cast<int>(value);
        return true;
      }
      const KeypadKey* key = FindKeypadKey(word.c_str());
      if (key == nullptr) {
        *why = "unknown key '" + word + "' (a scan code 0 to 127 or a key name: see updater-sim --help)";
        return false;
      }
      command->code = key->code;
      return true;
    }
    case 'n':
      if (!ParseNumber(word, 0, 100000000, &value)) {
        *why = "'" + word + "' is not a count of 0 or more";
        return false;
      }
      command->number = value;
      return true;
    default:
      if (word.size() > 15) {
        *why = "message id '" + word + "' is too long";
        return false;
      }
      command->messageId = word;
      return true;
  }
}

bool ParseLine(const std::string& text, int lineNumber, std::vector<KeyCommand>* commands,
               std::string* why) {
  // '#' begins a comment, except the word "#" alone where a key is due: the hash key.
  std::istringstream in(text);
  bool comment = false;
  // Yields the next word, or false at the end of the line or its comment. From "tap key5#go" it
  // yields tap, then key5, and the flag then ends the line. A word that begins with '#' is cut to
  // nothing and counts as the end, unless it is the lone hash where a key is due.
  auto next = [&](bool keyDue, std::string* word) {
    if (comment || !(in >> *word)) return false;
    if (keyDue && *word == "#") return true;
    size_t hash = word->find('#');
    if (hash == std::string::npos) return true;
    comment = true;
    word->resize(hash);
    return !word->empty();
  };
  std::string name;
  if (!next(false, &name)) return true;  // blank or comment
  auto known = Commands().find(name);
  if (known == Commands().end()) {
    *why = "unknown command '" + name + "'";
    return false;
  }
  KeyCommand command{known->second.kind};
  command.line = lineNumber;
  for (const char* kind = known->second.operands; *kind; ++kind) {
    std::string word;
    if (!next(*kind == 'c', &word)) {
      *why = name + " needs " + (*kind == 'c' ? "a key" : *kind == 'n' ? "a number" : "a message id");
      return false;
    }
    if (!ParseOperand(*kind, word, &command, why)) return false;
  }
  std::string extra;
  // Any word left after the operands is an error, so "tap key5 key6" is refused rather than half
  // played.
  if (next(false, &extra)) {
    *why = "unexpected '" + extra + "' after " + name;
    return false;
  }
  // Added only once the whole line has parsed, so a faulty line leaves no partial command.
  commands->push_back(command);
  return true;
}

// Message starts are counted in the shared state; the runner remembers how far it has
// looked, so a prompt that started before `after` was reached still counts once.
bool IsOneOf(const std::string& alternatives, const std::string& id) {
  std::istringstream in(alternatives);
  std::string one;
  while (std::getline(in, one, '|'))
    if (one == id) return true;
  return false;
}

// Every start passed over is used up, whether it matched or not. If A, B and C have started,
// waiting for B leaves the cursor at C, and a later wait for A needs a new start of A.
bool WaitForMessage(const std::string& id, uint32_t* seen, const std::atomic<bool>& stop) {
  Shared& shared = SharedState();
  while (!stop) {
    uint32_t started = shared.messagesStarted.load();
    if (started - *seen > 64) *seen = started - 64;  // older ids are overwritten
    for (; *seen < started; ++*seen) {
      if (IsOneOf(id, shared.messageIds[*seen % 64])) {
        // Returning skips the loop's own increment; without this step the next wait would match
        // the same start again.
        ++*seen;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace

bool ParseKeyScript(const std::string& text, std::vector<KeyCommand>* commands, std::string* error) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string why;
    // Commands from the lines before the faulty one stay in the list when this fails.
    if (!ParseLine(line, number, commands, &why)) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

bool SleepUntil(int64_t untilMicros, const std::atomic<bool>& stop) {
  for (int64_t left = untilMicros - Now(); left > 0 && !stop; left = untilMicros - Now()) {
    // Sleeps at most 20 ms of real time at once, so that a stop is noticed soon, and at least 100
    // microseconds, so that a tiny remainder does not spin. The time left is taken from the clock
    // again after each slice.
    int64_t real = std::min<int64_t>(RealMicros(left), 20000);
    std::this_thread::sleep_for(std::chrono::microseconds(std::max<int64_t>(real, 100)));
  }
  return !stop;
}

bool PlayKeyScript(const std::vector<KeyCommand>& commands,
                   const std::function<void(unsigned char)>& sendByte,
                   const std::atomic<bool>& stop) {
  // Starting at 0 lets messages that began before the script count for its first wait, as far as
  // the ring still holds them.
  uint32_t messagesSeen = 0;
  for (const KeyCommand& command : commands) {
    if (stop) return false;
    auto make = static_cast<unsigned char>(command.code);
    // For key code 22 the make byte is 22 and the release byte 150.
    auto release = static_cast<unsigned char>(command.code | scan::kBreakBit);
    switch (command.kind) {
      case KeyCommand::kTap:
        sendByte(make);
        sendByte(release);
        break;
      case KeyCommand::kPress: sendByte(make); break;
      case KeyCommand::kRelease: sendByte(release); break;
      case KeyCommand::kHold: {
        sendByte(make);
        // Repeat times are added to a fixed start, so a late wake-up does not shift the later
        // ones. With a count of 3, make codes go out at 0, 250, 283 and 316 ms. No break code
        // follows; the script has to release the key itself.
        int64_t at = Now() + kRepeatDelayMicros;
        for (long i = 0; i < command.number; ++i, at += kRepeatPeriodMicros) {
          if (!SleepUntil(at, stop)) return false;
          sendByte(make);
        }
        break;
      }
      case KeyCommand::kWait:
        if (!SleepUntil(Now() + command.number * 1000, stop)) return false;
        break;
      case KeyCommand::kAfter:
        if (!WaitForMessage(command.messageId, &messagesSeen, stop)) return false;
        break;
      case KeyCommand::kBusy:
        // Only sets the end of the busy time; the script goes straight on, so keys can be sent
        // while the keypad is busy.
        SharedState().keypadBusyUntil = Now() + command.number * 1000;
        Log("keypad_busy", "\"ms\":" + std::to_string(command.number));
        break;
    }
  }
  return true;
}

}  // namespace sim
