#include "input/key_click.h"

#include "audio/audio.h"
#include "sources/wave.h"

void KeyClick() {
  // Without the output thread nothing takes clicks off their queue: the third would block
  // the keypad reader for good, and none could be heard anyway.
  if (!AudioOutputRunning()) return;
  WaveGenerator* click = NewGenWave(WAVE_SQUARE, 20, 66, 512);
  while (SampleBlock* block = GenWave(512, click)) QueueAudioBlock(block, 22050, kClickAudioQueue);
  FreeGenWave(click);
}
