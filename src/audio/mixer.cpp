#include "audio/mixer.h"

// Not built yet: the mixer comes with the sound work.
void InitMixer(int, int) {}
void ApplyVolume() {}
void SetTone(int) {}
void VolumeUp() {}
void VolumeDown() {}
