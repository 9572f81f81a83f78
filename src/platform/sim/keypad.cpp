#include "platform/sim/keypad.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

namespace {
constexpr unsigned long kKeypadStatus = 0x1234;  // the keypad driver's private request
}

int Keypad::Open(int flags) {
  const std::string& path = CurrentConfig().keypadPath;
  if (FindFault("keypad-absent") || path.empty()) {
    errno = ENOENT;
    return -1;
  }
  return ::open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC);
}

int Keypad::Ioctl(int fd, unsigned long request, void* arg) {
  Shared& shared = SharedState();
  long value = reinterpret_cast<long>(arg);
  switch (request) {
    case KDGKBMODE:
      *static_cast<int*>(arg) = shared.keypadMode.load();
      return 0;
    case KDSKBMODE:
      shared.keypadMode = static_cast<int>(value);
      Log("keyboard_mode", "\"mode\":" + std::to_string(value));
      return 0;
    case KDSKBLED:
      Log("keyboard_leds", "\"leds\":" + std::to_string(value));
      return 0;
    case kKeypadStatus: {
      bool busy = Now() < shared.keypadBusyUntil.load();
      Log("keypad_status", std::string("\"answer\":") + (busy ? "1" : "0"));
      return busy ? 1 : 0;
    }
    default:
      (void)fd;
      errno = ENOTTY;
      return -1;
  }
}

}  // namespace sim
