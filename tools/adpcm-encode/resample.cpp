#include "resample.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kHalfWidth = 32;  // input samples each side (at the output's cut-off)

double Blackman(double x) {  // x in [-1, 1]
  return 0.42 + 0.5 * std::cos(M_PI * x) + 0.08 * std::cos(2 * M_PI * x);
}

double Sinc(double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

}  // namespace

std::vector<int16_t> Resample(const std::vector<int16_t>& input, int fromRate, int toRate) {
  if (fromRate == toRate || input.empty()) return input;
  double ratio = static_cast<double>(toRate) / fromRate;
  double cutoff = std::min(1.0, ratio) * 0.95;  // of the input's Nyquist frequency
  double reach = kHalfWidth / cutoff;
  size_t outputs = static_cast<size_t>(std::floor(static_cast<double>(input.size()) * ratio));
  std::vector<int16_t> output(std::max<size_t>(outputs, 1));
  for (size_t n = 0; n < output.size(); ++n) {
    double t = static_cast<double>(n) / ratio;
    long first = static_cast<long>(std::ceil(t - reach));
    long last = static_cast<long>(std::floor(t + reach));
    double sum = 0, weight = 0;
    for (long k = std::max(first, 0L); k <= last && k < static_cast<long>(input.size()); ++k) {
      double x = t - static_cast<double>(k);
      double h = cutoff * Sinc(cutoff * x) * Blackman(x / reach);
      sum += h * input[static_cast<size_t>(k)];
      weight += h;
    }
    // Near the ends part of the kernel is missing: normalise by what is there.
    double value = weight != 0 ? sum / weight : 0;
    output[n] = static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
  }
  return output;
}
