/*
 * Turns the simulator's command line into an Options record, or stops at the first thing it
 * refuses with false and a message in *error. ParseOptions walks the arguments once, storing
 * values and checking each as it goes, and leaves the rules between options to the end, when the
 * order they came in no longer matters. Each --fault goes through ParseFault, which splits it at
 * the colons, looks the name up and then checks the arguments with helpers built on IsCount. Usage
 * and Help supply the texts to print, Help extending the usage with the key table.
 */
#include "sim/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "input/keypad_keys.h"
#include "platform/sim/milestones.h"

namespace sim {

namespace {

// Being in this set makes a name acceptable and nothing more: the argument forms noted beside the
// names are not enforced here. A new fault that strikes at a moment also needs its test in
// CheckMoment or ParseFault.
const std::set<std::string>& KnownFaults() {
  static const std::set<std::string> names = {
      "fork",              // fork() fails
      "keypad-absent",     // no /dev/kb
      "keypad-read-error", // keypad-read-error[:MS]
      "flash-open",        // flash-open:flhN
      "flash-write-short", // flash-write-short:flhN[:BLOCK]
      "flash-write-zero",  // flash-write-zero:flhN[:BLOCK]
      "flash-write-error", // flash-write-error:flhN[:BLOCK]
      "flash-read-short",  // flash-read-short:flhN
      "flash-read-error",  // flash-read-error:flhN
      "remount",           // remount:rw or remount:ro
      "open",              // open:PATH
      "read-error",        // read-error:PATH[:OFFSET]
      "write-error",       // write-error:PATH
      "opendir",           // opendir:PATH
      "remove",            // remove:PATH
      "lstat",             // lstat:PATH
      "readlink",          // readlink:PATH
      "symlink",           // symlink:PATH
      "disc-change",       // disc-change:PATH:N[:OFFSET]
      "dsp-absent",        // no /dev/dsp
      "mixer-absent",      // no /dev/mixer
      "disc-removed",      // disc-removed:MS|rw|PLACE (a kernel's eject: cached names stay)
      "disc-vanished",     // disc-vanished:MS|rw|PLACE (every name fails at once)
      "power-cut",         // power-cut:flhN:BLOCK[:half] or power-cut:message:N
      "root-free",         // root-free:BYTES (room left on the root file system)
      "rename",            // rename:PATH (renaming onto PATH fails)
      "crash",             // crash:player|audio|keypad|controller|heartbeat:MS|PLACE
      "controller-hangup", // controller-hangup:MS
      "signal",            // signal:HUP|INT|QUIT|TERM:PLACE|rw
      // PLACE: flhN:BLOCK (right after that block of the partition is written, 0-based) or
      // file:N (right after the N-th file is created in /message, 1-based)
  };
  return names;
}

// Accepts digits only, so signs, spaces and the empty string fail. The limit of nine digits keeps
// the value at 999999999 or less, which fits a 32-bit long, so the atol calls on accepted text
// cannot overflow.
bool IsCount(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// args[first] and args[first + 1] are a place: flhN:BLOCK or file:N.
bool IsPlace(const std::vector<std::string>& args, size_t first) {
  // The size must match exactly, so anything after the place fails too, and testing it first keeps
  // both index reads in range. For crash:player:flh2:5 the arguments are player, flh2, 5, and
  // first = 1 gives 3 == 1 + 2.
  if (args.size() != first + 2 || !IsCount(args[first + 1])) return false;
  static const std::set<std::string> partitions = {"flh0", "flh1", "flh2", "flh3"};
  if (partitions.count(args[first]) != 0) return true;
  // Blocks count from 0 but files from 1, so flh0:0 is a place and file:0 is not.
  return args[first] == "file" && std::atol(args[first + 1].c_str()) >= 1;
}

// The arguments of the faults that strike at a moment (a time, a flash block, a message
// file): a moment mistyped would strike never, or at once.
bool CheckMoment(const Fault& fault, std::string* error) {
  // Names without a test below fall through to true. On success *error is left untouched.
  const std::vector<std::string>& args = fault.args;
  static const std::set<std::string> threads = {"main",       "player",   "audio", "keypad",
                                                "controller", "heartbeat"};
  static const std::set<std::string> signals = {"HUP", "INT", "QUIT", "TERM"};
  const char* place = "flhN:BLOCK (N 0 to 3, BLOCK from 0) or file:N (N from 1)";
  // The empty test has to come before args[0] is read. crash:audio:1500 passes as a time and
  // crash:audio:file:2 as a place, while crash:1500 fails because the thread is missing.
  if (fault.name == "crash" && (args.empty() || threads.count(args[0]) == 0 ||
                                !((args.size() == 2 && IsCount(args[1])) || IsPlace(args, 1)))) {
    *error = "crash takes main, player, audio, keypad, controller or heartbeat and a time in ms or " +
             std::string(place);
    return false;
  }
  if (fault.name == "signal" && (args.empty() || signals.count(args[0]) == 0 ||
                                 !(IsPlace(args, 1) || (args.size() == 2 && args[1] == "rw")))) {
    *error = std::string("signal takes HUP, INT, QUIT or TERM and rw or ") + place;
    return false;
  }
  // Two forms are tried, and the fault is refused when neither fits. IsPlace gets a copy of just
  // the first two arguments, since a trailing "half" would break its exact size rule; "file" is
  // then ruled out because a power cut counts files as message:N. So flh1:0:half passes and
  // message:0 fails both forms.
  if (fault.name == "power-cut" &&
      !(args.size() == 2 && args[0] == "message" && IsCount(args[1]) &&
        std::atol(args[1].c_str()) >= 1) &&
      !((args.size() == 2 || (args.size() == 3 && args[2] == "half")) &&
        IsPlace({args[0], args[1]}, 0) && args[0] != "file")) {
    *error = "power-cut takes flhN:BLOCK[:half] or message:N (N from 1)";
    return false;
  }
  if (fault.name == "root-free" && (args.size() != 1 || !IsCount(args[0]))) {
    *error = "root-free takes a number of bytes";
    return false;
  }
  // The place starts at argument 0 here, as no thread or signal name precedes it:
  // disc-removed:file:2 and disc-removed:3000 are both taken.
  if ((fault.name == "disc-removed" || fault.name == "disc-vanished") &&
      !((args.size() == 1 && (args[0] == "rw" || IsCount(args[0]))) || IsPlace(args, 0))) {
    *error = fault.name + " takes a time in ms, rw or " + place;
    return false;
  }
  return true;
}

}  // namespace

const char* Usage() {
  return "usage: updater-sim DEVICE_DIR [--keys FILE | --interactive] [--log FILE] [--wav FILE]\n"
         "                   [--play] [--speed N] [--controller ready|silent|stray|closed|absent]\n"
         "                   [--fault SPEC]... [--pid1 | --under-pid1]\n"
         "       updater-sim --help\n";
}

const char* Help() {
  // Built on the first call and kept for the life of the process, so the pointer handed out stays
  // valid.
  static const std::string usage = [] {
    std::string text = std::string(Usage()) + "key script keys: a scan code (22, 0x16) or a name:\n";
    for (const KeypadKey& key : kKeypadKeys) {
      char line[120];
      // A key without a symbol has a null pointer there, which must not reach %s. Lines longer
      // than 119 characters would be cut, newline included.
      std::snprintf(line, sizeof line, "  %-11s %-2s %3d  %s\n", key.name, key.symbol ? key.symbol : "",
                    key.code, key.does);
      text += line;
    }
    return text;
  }();
  return usage.c_str();
}

// Clears the fault first, so the same object can be used again; after a failure it may hold the
// refused name and arguments.
bool ParseFault(const std::string& text, Fault* fault, std::string* error) {
  std::stringstream in(text);
  std::string part;
  fault->name.clear();
  fault->args.clear();
  bool first = true;
  // flash-write-short:flh2:7 becomes the name flash-write-short with the arguments flh2 and 7. The
  // colon always separates, even inside a path, and one at the very end adds no empty argument.
  while (std::getline(in, part, ':')) {
    if (first) fault->name = part;
    else fault->args.push_back(part);
    first = false;
  }
  // Empty text leaves the name empty and is refused here as unknown.
  if (KnownFaults().count(fault->name) == 0) {
    *error = "unknown fault '" + text + "'";
    return false;
  }
  if (!CheckMoment(*fault, error)) {
    *error = "fault '" + text + "': " + *error;
    return false;
  }
  // The size tests guard the index reads that follow. disc-change:/a:2:512 passes with three
  // arguments, and without the offset with two.
  if (fault->name == "disc-change" &&
      (fault->args.size() < 2 || fault->args.size() > 3 || !IsCount(fault->args[1]) ||
       fault->args[1] == "0" || (fault->args.size() == 3 && !IsCount(fault->args[2])))) {
    *error = "fault '" + text + "': disc-change takes a path, the read it starts from (1 up) " +
             "and an offset in bytes";
    return false;
  }
  if (fault->name == "keypad-read-error" &&
      (fault->args.size() > 1 || (fault->args.size() == 1 && !IsCount(fault->args[0])))) {
    *error = "keypad-read-error takes at most a time in ms";
    return false;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves i past the value, so the loop does not read it again as an option. The next argument
    // is taken whatever it looks like: --log --play logs to a file named "--play".
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string text;
    // Returns before the checks after the loop, so help needs no device folder. A bad argument
    // placed earlier is still reported first.
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    } else if (arg == "--keys") {
      if (!value(&options->keysPath)) return false;
    } else if (arg == "--interactive") {
      options->interactive = true;
    } else if (arg == "--log") {
      if (!value(&options->logPath)) return false;
    } else if (arg == "--wav") {
      if (!value(&options->wavPath)) return false;
    } else if (arg == "--play") {
      options->play = true;
    } else if (arg == "--speed") {
      if (!value(&text)) return false;
      char* end = nullptr;
      options->speed = std::strtod(text.c_str(), &end);
      // Refuses text with no number at its start, leftovers as in "2x", zero and negatives.
      // Writing !(speed > 0) rather than speed <= 0 also catches NaN.
      if (end == text.c_str() || *end != '\0' || !(options->speed > 0)) {
        *error = "--speed takes a positive number, not '" + text + "'";
        return false;
      }
    } else if (arg == "--controller") {
      if (!value(&options->controller)) return false;
      static const std::set<std::string> modes = {"ready", "silent", "stray", "closed", "absent"};
      if (modes.count(options->controller) == 0) {
        *error = "--controller takes ready, silent, stray, closed or absent";
        return false;
      }
    } else if (arg == "--fault") {
      if (!value(&text)) return false;
      Fault fault;
      if (!ParseFault(text, &fault, error)) return false;
      options->faults.push_back(fault);
      // The new fault is already in the list when it is counted, so exactly kMaxPlacedFaults are
      // allowed and the next one fails. Faults that IsPlacedFault does not match have no limit.
      if (std::count_if(options->faults.begin(), options->faults.end(), IsPlacedFault) >
          kMaxPlacedFaults) {
        *error =
            "at most " + std::to_string(kMaxPlacedFaults) + " faults placed at a block or a file";
        return false;
      }
    } else if (arg == "--pid1") {
      options->pid1 = true;
    } else if (arg == "--under-pid1") {
      options->underPid1 = true;
    } else if (!arg.empty() && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else if (options->deviceDir.empty()) {
      options->deviceDir = arg;
    } else {
      *error = "only one device folder, not '" + arg + "'";
      return false;
    }
  }
  // An empty argument also ends up here, since storing it leaves deviceDir empty.
  if (options->deviceDir.empty()) {
    *error = "no device folder";
    return false;
  }
  if (!options->keysPath.empty() && options->interactive) {
    *error = "--keys and --interactive exclude each other";
    return false;
  }
  // Speed 8 means 44100 * 8 = 352800 Hz, still under 384 kHz, whereas 9 would need 396900 Hz.
  // Without --play a higher speed is accepted.
  if (options->play && options->speed > kFastestPlaySpeed) {
    *error = "--play follows the device's clock up to --speed " +
             std::to_string(static_cast<int>(kFastestPlaySpeed));
    return false;
  }
  if (options->pid1 && options->underPid1) {
    *error = "--pid1 and --under-pid1 exclude each other";
    return false;
  }
  return true;
}

}  // namespace sim
