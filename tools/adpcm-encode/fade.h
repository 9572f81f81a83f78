// Fading a prompt in and out. The device joins one prompt's output to the next with a ramp
// from the last sample played: a prompt that starts or ends far from zero leaves that ramp
// carrying a DC offset for up to 1.5 s, heard as a thump and a dulled next prompt.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kMaxFadeMs = 100;

// Raised-cosine ramps over the first and last `ms` milliseconds (each at most half the
// sound), from and to zero.
void FadeInAndOut(std::vector<int16_t>* samples, int rate, int ms);
