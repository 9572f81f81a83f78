// Builds without a sound-server library (the cross build): --play says there is no output.
#include <cstdio>

#include "platform/sim/device_log.h"
#include "platform/sim/live_sound.h"

namespace sim {

void StartLiveSound(double) {
  std::fprintf(stderr,
               "updater-sim: --play: no sound output in this build (built without "
               "libpulse-simple); the run goes on without it\n");
  Log("play", "\"error\":\"no sound output in this build\"");
}

void PushLiveSound(const std::vector<int16_t>&) {}

bool LiveSoundAvailable() {
  return false;
}

}  // namespace sim
