/*
 * Serves the program's open, read and ioctl calls on the simulated keypad. Bytes come from the
 * terminal at the configured path, while ioctl requests never reach that descriptor: they are
 * answered from the shared state and the device clock. Injected faults are checked before the
 * terminal is touched.
 */
#include "platform/sim/keypad.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/keypad_driver.h"
#include "platform/sim/clock.h"
#include "platform/sim/device_log.h"
#include "platform/sim/faults.h"
#include "platform/sim/options.h"
#include "platform/sim/shared_state.h"

namespace sim {

int Keypad::Open(int flags) {
  const std::string& path = CurrentConfig().keypadPath;
  if (FindFault("keypad-absent") || path.empty()) {
    errno = ENOENT;
    return -1;
  }
  // O_NOCTTY keeps this terminal from becoming the controlling terminal of a session leader that
  // has none.
  return ::open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC);
}

ssize_t Keypad::Read(int fd, void* buf, size_t count) {
  const Fault* fault = FindFault("keypad-read-error");
  if (fault == nullptr) return ::read(fd, buf, count);
  // Milliseconds become the clock's microseconds: "1500" gives 1500000; without an argument, reads
  // fail from time 0.
  const int64_t failFrom = fault->args.empty() ? 0 : std::atoll(fault->args[0].c_str()) * 1000;
  // Until then the read waits for a byte as it would, but no longer than that.
  for (int64_t wait = failFrom - Now(); wait > 0; wait = failFrom - Now()) {
    struct pollfd line = {fd, POLLIN, 0};
    // Rounded up, so 1200 us waits 2 ms; rounding down would make the last fraction a busy loop of
    // zero timeouts.
    const int64_t waitMs = (RealMicros(wait) + 999) / 1000;
    // Each poll lasts at most a second, then the loop measures the remaining device time again.
    int ready = ::poll(&line, 1, static_cast<int>(std::min<int64_t>(waitMs, 1000)));
    if (ready < 0) return -1;
    if (ready > 0) return ::read(fd, buf, count);
  }
  Log("keypad_read", "\"result\":\"fault\"");
  errno = EIO;
  return -1;
}

int Keypad::Ioctl(int fd, unsigned long request, void* arg) {
  Shared& shared = SharedState();
  // The set requests carry their value in the pointer itself; only KDGKBMODE uses it as an
  // address.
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
    case keypad_driver::kStatusRequest: {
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
