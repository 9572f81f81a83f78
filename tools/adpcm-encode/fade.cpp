/*
 * Scales both ends of a sound in place with one mirrored gain curve, whose first value is exactly
 * 0.
 */
#include "fade.h"

#include <algorithm>
#include <cmath>

void FadeInAndOut(std::vector<int16_t>* samples, int rate, int ms) {
  std::vector<int16_t>& s = *samples;
  // At 22050 Hz, 100 ms is 2205 samples. With `ms` 0 the loop never runs, so nothing is divided by
  // zero.
  const size_t n = std::min(static_cast<size_t>(rate) * static_cast<size_t>(ms) / 1000, s.size() / 2);
  for (size_t i = 0; i < n; ++i) {
    const double gain = 0.5 * (1.0 - std::cos(M_PI * static_cast<double>(i) / static_cast<double>(n)));
    s[i] = static_cast<int16_t>(std::lround(s[i] * gain));
    s[s.size() - 1 - i] = static_cast<int16_t>(std::lround(s[s.size() - 1 - i] * gain));
  }
}
