// The join ramp: a linear slope that removes the jump where one sound meets another.
#pragma once

#include <cstdint>

// Adds the ramp to `count` values in order, one step per 16-bit value (stereo interleaved
// included): the offset first moves one step toward 0, then is added, the sum limited to
// the 16-bit range; where the limit cuts the sum, the offset becomes what was actually
// applied. Leaves the offset where it ended, for the next values of the sound.
void ApplyRamp(int16_t* values, int count, int* offset);
