// Mixer volume and tone of the sound device.
#pragma once

void InitMixer(int volume, int tone);
void ApplyVolume();
void SetTone(int tone);
// A step up or down; false, and nothing changed, at the limit.
bool RaiseVolume();
bool LowerVolume();
