// The simulated device's one clock, scaled by the configured speed.
#pragma once

#include <cstdint>

namespace sim {

// Simulated time in microseconds since Configure().
int64_t Now();
// Converts a simulated duration to real microseconds at the configured speed.
int64_t RealMicros(int64_t simulatedMicros);

}  // namespace sim
