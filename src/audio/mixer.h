// Mixer volume and tone of the sound device.
#pragma once

void InitMixer(int volume, int tone);
void ApplyVolume();
void SetTone(int tone);
void VolumeUp();
void VolumeDown();
