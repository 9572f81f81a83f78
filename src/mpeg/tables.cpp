// Constant tables of the MPEG audio decoder: header tables and Layer I and II requantisation.
// The constants of the synthesis transform are in tables.h, the window in synthesis_window.cpp.
#include "mpeg/tables.h"

#include <array>

const int kSamplesPerFrame[2][3] = {{384, 1152, 1152}, {384, 1152, 576}};

const int kSampleRate[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

// clang-format off
const int kBitrate[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

// floor(2^25 * 2^(-i/3)); entries 51, 54 and 60 are one lower, as the standard prints them.
const Q24 ScaleFactorTable[64] = {
    33554432, 26632170, 21137967, 16777216, 13316085, 10568983, 8388608, 6658042,
    5284491, 4194304, 3329021, 2642245, 2097152, 1664510, 1321122, 1048576,
    832255, 660561, 524288, 416127, 330280, 262144, 208063, 165140,
    131072, 104031, 82570, 65536, 52015, 41285, 32768, 26007,
    20642, 16384, 13003, 10321, 8192, 6501, 5160, 4096,
    3250, 2580, 2048, 1625, 1290, 1024, 812, 645,
    512, 406, 322, 255, 203, 161, 127, 101,
    80, 64, 50, 40, 31, 25, 20, 0,
};

// 2 / (2^nb - 1) and (2 - 2^nb) / (2^nb - 1), nb = allocation + 1, truncated toward zero.
// Allocation 15 is forbidden; its samples decode to 0.
const Q24 kLayer1Factor[16] = {
    0, 11184810, 4793490, 2236962, 1082401, 532610, 264208, 131586,
    65664, 32800, 16392, 8194, 4096, 2048, 1024, 0,
};
const Q24 kLayer1Offset[16] = {
    0, -11184810, -14380470, -15658734, -16236015, -16510910, -16645111, -16711422,
    -16744383, -16760815, -16769019, -16773118, -16775167, -16776191, -16776703, 0,
};

const int8_t kAllocBits[3][32] = {
    {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2},
    {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
};
// clang-format on

namespace {

// The three values of every code word of a grouped class (3, 5 or 9 levels), least significant
// digit first: digit v becomes 2^nb / levels * (s''' + 1/2) = 2 (v - 2^(nb-2)) / levels,
// truncated toward zero. Code words past the last valid one give 0.
template <int kLevels, int kNb, int kCodes>
constexpr std::array<std::array<Q24, 3>, kCodes> MakeUngroup() {
  std::array<std::array<Q24, 3>, kCodes> table{};
  for (int code = 0; code < kLevels * kLevels * kLevels; ++code) {
    int rest = code;
    for (int k = 0; k < 3; ++k) {
      const int v = rest % kLevels;
      rest /= kLevels;
      table[code][k] =
          static_cast<Q24>((int64_t{2} * (v - (1 << (kNb - 2))) << 24) / kLevels);
    }
  }
  return table;
}

constexpr auto kUngroup3 = MakeUngroup<3, 2, 32>();
constexpr auto kUngroup5 = MakeUngroup<5, 3, 128>();
constexpr auto kUngroup9 = MakeUngroup<9, 4, 1024>();

constexpr QuantClass Ungrouped(int levels, int nb) {
  const int32_t step = 1 << (25 - nb);
  const Q24 d = levels == 16383 ? 2047 : step;  // the standard prints 2047 for this class
  return {0, nb, step, static_cast<Q24>((int64_t{1} << (nb + 24)) / levels), d, nullptr};
}

constexpr QuantClass Grouped(int levels, int nb, int bits, const std::array<Q24, 3>* ungroup) {
  const int32_t step = 1 << (25 - nb);
  return {1, bits, step, static_cast<Q24>((int64_t{1} << (nb + 24)) / levels), step, ungroup};
}

// The classes, by number of levels.
enum Levels { L3, L5, L7, L9, L15, L31, L63, L127, L255, L511, L1023, L2047, L4095, L8191,
              L16383, L32767, L65535 };

const QuantClass kClasses[] = {
    Grouped(3, 2, 5, kUngroup3.data()),
    Grouped(5, 3, 7, kUngroup5.data()),
    Ungrouped(7, 3),
    Grouped(9, 4, 10, kUngroup9.data()),
    Ungrouped(15, 4), Ungrouped(31, 5), Ungrouped(63, 6), Ungrouped(127, 7),
    Ungrouped(255, 8), Ungrouped(511, 9), Ungrouped(1023, 10), Ungrouped(2047, 11),
    Ungrouped(4095, 12), Ungrouped(8191, 13), Ungrouped(16383, 14), Ungrouped(32767, 15),
    Ungrouped(65535, 16),
};

// Classes of allocation index 1, 2, ... for each group of subbands.
// clang-format off
const uint8_t kLowRate[] = {L3, L5, L9, L15, L31, L63, L127, L255, L511, L1023, L2047, L4095,
                            L8191, L16383, L32767};
const uint8_t kHighLow[] = {L3, L7, L15, L31, L63, L127, L255, L511, L1023, L2047, L4095, L8191,
                            L16383, L32767, L65535};
const uint8_t kHighMid[] = {L3, L5, L7, L9, L15, L31, L63, L127, L255, L511, L1023, L2047, L4095,
                            L8191, L65535};
const uint8_t kHighUpper[] = {L3, L5, L7, L9, L15, L31, L65535};
const uint8_t kHighTop[] = {L3, L5, L65535};
const uint8_t kHalfRateLow[] = {L3, L5, L7, L9, L15, L31, L63, L127, L255, L511, L1023, L2047,
                                L4095, L8191, L16383};
const uint8_t kHalfRateHigh[] = {L3, L5, L9, L15, L31, L63, L127};
// clang-format on

const uint8_t* ClassRow(int allocTable, int subband) {
  switch (allocTable) {
    case 0: return kLowRate;
    case 1:
      if (subband <= 2) return kHighLow;
      if (subband <= 10) return kHighMid;
      if (subband <= 22) return kHighUpper;
      return kHighTop;
    default: return subband <= 3 ? kHalfRateLow : kHalfRateHigh;
  }
}

}  // namespace

// Every allocation index that fits in the subband's nbal bits has a class.
const QuantClass* Layer2Class(int allocTable, int subband, int allocation) {
  if (allocation <= 0 || allocation >= (1 << kAllocBits[allocTable][subband])) return nullptr;
  return &kClasses[ClassRow(allocTable, subband)[allocation - 1]];
}
