/*
 * Turns typed characters into keypad scan codes and prints the id of each message it sees start,
 * until told to stop. A single loop waits up to 20 ms for input, hands mapped characters to the
 * held-key logic, then lets that logic release a key whose repeats have ceased. Those waits are
 * measured in real monotonic time, because the terminal's repeat knows nothing of the simulated
 * clock.
 */
#include "sim/interactive.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "input/keypad_keys.h"
#include "platform/sim/sim.h"

namespace sim {
namespace {

int64_t RealNowMicros() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The terminal delivers each character as it is typed, without echo; the interrupt keys
// keep working, so Ctrl-C ends the run with the device handed over.
class CharacterTerminal {
 public:
  CharacterTerminal() {
    if (::tcgetattr(0, &saved_) != 0) return;
    struct termios keys = saved_;
    keys.c_lflag &= ~(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    // Stays false when standard input is no terminal, so the destructor never restores settings
    // that were not read.
    active_ = ::tcsetattr(0, TCSANOW, &keys) == 0;
  }
  ~CharacterTerminal() {
    if (active_) ::tcsetattr(0, TCSANOW, &saved_);
  }

 private:
  struct termios saved_;
  bool active_ = false;
};

void ShowNewMessages(uint32_t* shown) {
  Shared& shared = SharedState();
  uint32_t started = shared.messagesStarted.load();
  // The ids sit in a ring of 64. With 100 started and 10 shown, entries 10 to 35 are already
  // overwritten, so printing resumes at 36.
  if (started - *shown > 64) *shown = started - 64;
  for (; *shown < started; ++*shown) std::printf("  [says %s]\n", shared.messageIds[*shown % 64]);
  std::fflush(stdout);
}

// The PC keys standing for each keypad key, named as in the keypad's own table.
struct PcKey {
  const char* chars;
  const char* shown;  // how the key map prints them
  const char* key;
};

constexpr PcKey kPcKeys[] = {
    {"0", "0", "key0"}, {"1", "1", "key1"}, {"2", "2", "key2"}, {"3", "3", "key3"},
    {"4", "4", "key4"}, {"5", "5", "key5"}, {"6", "6", "key6"}, {"7", "7", "key7"},
    {"8", "8", "key8"}, {"9", "9", "key9"},
    {"#\n\r", "# or Enter", "confirm"},
    {"*\x7f\b", "* or Backspace", "cancel"},
    {"y", "y", "yes"}, {"x", "x", "leave"}, {"m", "m", "leave-menu"},
    {"+", "+", "vol+"}, {"-", "-", "vol-"}, {"r", "r", "refused"}, {"i", "i", "ignored"},
};

}  // namespace

int ScanCodeOfPcKey(unsigned char key) {
  // strchr also finds the terminating zero, so a zero byte would otherwise match the first row and
  // press key0.
  if (key == 0) return -1;
  for (const PcKey& pc : kPcKeys) {
    if (std::strchr(pc.chars, key) == nullptr) continue;
    const KeypadKey* keypad = FindKeypadKey(pc.key);
    return keypad ? keypad->code : -1;
  }
  return -1;
}

const char* PcKeyMap() {
  // Built on the first call and kept for the whole run, which keeps the returned pointer valid.
  static const std::string map = [] {
    std::string text = "updater-sim keypad (PC key: key name, what it does (scan code)):\n";
    for (const PcKey& pc : kPcKeys) {
      const KeypadKey* keypad = FindKeypadKey(pc.key);
      if (keypad == nullptr) continue;
      char line[120];
      std::snprintf(line, sizeof line, "  %-15s %-11s %s (%d)\n", pc.shown, keypad->name, keypad->does,
                    keypad->code);
      text += line;
    }
    return text + "  Hold a key to auto-repeat it; Ctrl-C ends the run.\n";
  }();
  return map.c_str();
}

void HeldKey::Typed(int code, int64_t now) {
  // Another key first releases the one that is down, so at most one key is ever held.
  if (down_ != code) {
    ReleaseNow();
    down_ = code;
    send_(static_cast<unsigned char>(code));
    releaseAt_ = now + kFirstRepeatWait;
    return;
  }
  send_(static_cast<unsigned char>(code));  // the terminal's repeat is the keypad's
  // A repeat can bring the release forward: a key typed at 0 is due for release at 700000, and a
  // repeat at 500000 moves that to 650000.
  releaseAt_ = now + kNextRepeatWait;
}

void HeldKey::Tick(int64_t now) {
  if (down_ >= 0 && now >= releaseAt_) ReleaseNow();
}

void HeldKey::ReleaseNow() {
  // Does nothing when no key is down, so callers need not check.
  if (down_ < 0) return;
  send_(static_cast<unsigned char>(down_ | scan::kBreakBit));
  down_ = -1;
}

void RunInteractive(const std::function<void(unsigned char)>& sendByte, const std::atomic<bool>& stop) {
  CharacterTerminal terminal;
  std::printf("%s", PcKeyMap());
  std::fflush(stdout);
  HeldKey held(sendByte);
  uint32_t shown = 0;
  bool input = true;
  while (!stop) {
    // poll ignores a negative descriptor, so after the end of input this call is just a 20 ms
    // pause and messages are still shown.
    struct pollfd in = {input ? 0 : -1, POLLIN, 0};
    int ready = ::poll(&in, 1, 20);
    if (ready > 0 && (in.revents & POLLIN)) {
      unsigned char key = 0;
      if (::read(0, &key, 1) == 1) {
        int code = ScanCodeOfPcKey(key);
        if (code >= 0) held.Typed(code, RealNowMicros());
      } else {
        input = false;  // end of input: the keypad stays silent
      }
    } else if (ready > 0) {
      // A hang-up or error without data would make every later poll return at once, so the input
      // is given up here.
      input = false;
    }
    held.Tick(RealNowMicros());
    ShowNewMessages(&shown);
  }
  // A key still held when the run stops gets its break code too.
  held.ReleaseNow();
}

}  // namespace sim
