/*
 * Fades an offset out across 16-bit samples in place, stopping early once it reaches zero.
 */
#include "audio/ramp.h"

void ApplyRamp(int16_t* values, int count, int* offset) {
  int ramp = *offset;
  for (int i = 0; i < count && ramp != 0; ++i) {
    ramp += ramp > 0 ? -1 : 1;
    int old = values[i];
    int sum = old + ramp;
    if (sum > 32767) {
      sum = 32767;
      // Old 32760 with ramp 19 leaves 7.
      ramp = 32767 - old;
    } else if (sum < -32768) {
      sum = -32768;
      ramp = -32768 - old;
    }
    values[i] = static_cast<int16_t>(sum);
  }
  *offset = ramp;
}
