#include "audio/audio.h"

// Not built yet: the audio queues and output thread come with the sound work. Until then
// nothing is played and every block handed over is released at once.
int InitAudio() { return -1; }
void QueueAudioBlock(SampleBlock* block, uint32_t, int) { FreeSampleBlock(block); }
void FlushAudioQueue(int) {}
int AudioQueueCount(int) { return 0; }
int SetAudioFormat(int, int) { return -1; }
bool AudioOutputRunning() { return false; }
