// Sample-rate conversion for the encoder's input: windowed-sinc interpolation, with the
// cut-off lowered when the rate goes down so that nothing folds back.
#pragma once

#include <cstdint>
#include <vector>

std::vector<int16_t> Resample(const std::vector<int16_t>& input, int fromRate, int toRate);
