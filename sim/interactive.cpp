#include "sim/interactive.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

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
  if (started - *shown > 64) *shown = started - 64;
  for (; *shown < started; ++*shown) std::printf("  [says %s]\n", shared.messageIds[*shown % 64]);
  std::fflush(stdout);
}

}  // namespace

int ScanCodeOfPcKey(unsigned char key) {
  static const int digits[10] = {3, 4, 6, 7, 10, 11, 12, 15, 16, 17};
  if (key >= '0' && key <= '9') return digits[key - '0'];
  switch (key) {
    case '#': case '\n': case '\r': return 22;   // end of entry, yes
    case '*': case 0x7F: case '\b': return 20;  // cancel, no
    case 'y': return 26;                        // yes (also digit 7)
    case 'x': return 29;                        // leave
    case 'm': return 60;                        // leave the language menu
    case '+': return 24;                        // volume up
    case '-': return 23;                        // volume down
    case 'r': return 0;                         // the refused key
    case 'i': return 30;                        // the ignored key
    default: return -1;
  }
}

const char* PcKeyMap() {
  return "updater-sim keypad (PC key -> scan code):\n"
         "  0..9  digits (3 4 6 7 10 11 12 15 16 17)   # or Enter  end / yes (22)\n"
         "  * or Backspace  cancel / no (20)   y  yes (26)   x  leave (29)   m  leave menu (60)\n"
         "  + / -  volume up (24) / down (23)   r  refused key (0)   i  ignored key (30)\n"
         "  Hold a key to auto-repeat it; Ctrl-C ends the run.\n";
}

void HeldKey::Typed(int code, int64_t now) {
  if (down_ != code) {
    ReleaseNow();
    down_ = code;
    send_(static_cast<unsigned char>(code));
    releaseAt_ = now + kFirstRepeatWait;
    return;
  }
  send_(static_cast<unsigned char>(code));  // the terminal's repeat is the keypad's
  releaseAt_ = now + kNextRepeatWait;
}

void HeldKey::Tick(int64_t now) {
  if (down_ >= 0 && now >= releaseAt_) ReleaseNow();
}

void HeldKey::ReleaseNow() {
  if (down_ < 0) return;
  send_(static_cast<unsigned char>(down_ | 0x80));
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
      input = false;
    }
    held.Tick(RealNowMicros());
    ShowNewMessages(&shown);
  }
  held.ReleaseNow();
}

}  // namespace sim
