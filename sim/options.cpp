#include "sim/options.h"

#include <cstdlib>
#include <set>
#include <sstream>

namespace sim {

namespace {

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
      "dsp-absent",        // no /dev/dsp
      "mixer-absent",      // no /dev/mixer
      "disc-removed",      // disc-removed:MS or disc-removed:rw
      "power-cut",         // power-cut:flhN:BLOCK[:half]
      "crash",             // crash:player|audio|keypad|controller|heartbeat:MS
      "controller-hangup", // controller-hangup:MS
  };
  return names;
}

bool IsMilliseconds(const std::string& text) {
  return !text.empty() && text.size() <= 9 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

const char* Usage() {
  return "usage: updater-sim DEVICE_DIR [--keys FILE | --interactive] [--log FILE] [--wav FILE]\n"
         "                   [--play] [--speed N] [--controller ready|silent|stray|closed|absent]\n"
         "                   [--fault SPEC]... [--pid1 | --under-pid1]\n";
}

bool ParseFault(const std::string& text, Fault* fault, std::string* error) {
  std::stringstream in(text);
  std::string part;
  fault->name.clear();
  fault->args.clear();
  bool first = true;
  while (std::getline(in, part, ':')) {
    if (first) fault->name = part;
    else fault->args.push_back(part);
    first = false;
  }
  if (KnownFaults().count(fault->name) == 0) {
    *error = "unknown fault '" + text + "'";
    return false;
  }
  static const std::set<std::string> threads = {"player", "audio", "keypad", "controller",
                                                "heartbeat"};
  if (fault->name == "crash" && (fault->args.size() != 2 || threads.count(fault->args[0]) == 0)) {
    *error = "crash takes player, audio, keypad, controller or heartbeat and a time in ms";
    return false;
  }
  if (fault->name == "keypad-read-error" &&
      (fault->args.size() > 1 || (fault->args.size() == 1 && !IsMilliseconds(fault->args[0])))) {
    *error = "keypad-read-error takes at most a time in ms";
    return false;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--keys") {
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
  if (options->deviceDir.empty()) {
    *error = "no device folder";
    return false;
  }
  if (!options->keysPath.empty() && options->interactive) {
    *error = "--keys and --interactive exclude each other";
    return false;
  }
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
