// Choosing ADPCM codes against the device's own reconstruction. A beam of the best code
// sequences so far is carried from sample to sample, so a code is chosen for what it does
// to the samples after it too, not only to the next one (a beam of 1 is the greedy choice).
#pragma once

#include <cstdint>
#include <vector>

constexpr int kDefaultBeam = 16;

// One code (0..15) per sample, starting from predictor 0 and index 0.
std::vector<uint8_t> ChooseAdpcmCodes(const std::vector<int16_t>& samples, int beam);
// Two codes a byte, high nibble first; an odd count ends with code 0.
std::vector<uint8_t> PackCodes(const std::vector<uint8_t>& codes);
// The samples the device decodes from packed codes, in its own 128-byte chunks.
std::vector<int16_t> DeviceDecode(const std::vector<uint8_t>& packed);
// Signal-to-noise ratio in dB of `decoded` against `original` (over the original's length).
double SnrDb(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded);
