/*
 * Models the sound mixer as a device that only logs: opening gives a real descriptor on the null
 * device, and the ioctl reports each level it recognises without storing it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/oss.h"
#include "platform/sim/device_log.h"
#include "platform/sim/faults.h"
#include "platform/sim/sound.h"

namespace sim {
namespace {

const char* ChannelName(unsigned long request) {
  switch (request) {
    case oss::MIXER_WRITE_VOLUME: return "volume";
    case oss::MIXER_WRITE_TREBLE: return "treble";
    case oss::MIXER_WRITE_PCM: return "pcm";
    case oss::MIXER_WRITE_CD: return "cd";
    default: return nullptr;
  }
}

}  // namespace

int Mixer::Open(int flags) {
  if (FindFault("mixer-absent")) {
    errno = ENOENT;
    return -1;
  }
  // Only the access mode is kept from the caller's flags.
  return ::open("/dev/null", (flags & O_ACCMODE) | O_CLOEXEC);
}

// Levels are taken as given (left in bits 0-7, right in bits 8-15) and logged.
int Mixer::Ioctl(int, unsigned long request, void* arg) {
  const char* channel = ChannelName(request);
  // ChannelName gives null for a request outside its four, which ends here as EINVAL.
  if (channel == nullptr || arg == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int level = *static_cast<int*>(arg);
  // For example, 0x4B32 is logged as left 50, right 75.
  Log("mixer", "\"channel\":" + JsonString(channel) + ",\"left\":" +
                   std::to_string(level & 0xFF) + ",\"right\":" +
                   std::to_string((level >> 8) & 0xFF));
  return 0;
}

}  // namespace sim
