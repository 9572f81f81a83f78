// Audio output: four prioritised queues of sample blocks and the output thread that feeds
// the sound device.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "audio/sample_block.h"

constexpr uint32_t AUDIO_RATE_MASK = 0xFFFF;
constexpr uint32_t AUDIO_START = 0x10000;
constexpr uint32_t AUDIO_SILENCE_DIRTY = 0x20000;
constexpr uint32_t AUDIO_STEREO = 0x200000;
// A block of a sound that is heard whole (a failure said): a flush keeps it and lets the rest
// of its sound through, and the key clicks wait behind it.
constexpr uint32_t AUDIO_HOLD = 0x400000;

// The queues the program fills (queue 0, the most urgent, and queue 1 stay free for other
// sounds): the spoken messages, and the key clicks, which play only between messages' blocks.
constexpr int kMessageAudioQueue = 2;
constexpr int kClickAudioQueue = 3;

int InitAudio();
void QueueAudioBlock(SampleBlock* block, uint32_t flags, int queue);
// Drops what waits on the queue, but for held blocks, and closes it to the rest of the
// sound until a block with AUDIO_START (or AUDIO_HOLD) comes.
void FlushAudioQueue(int queue);
int AudioQueueCount(int queue);
int SetAudioFormat(int channels, int rate);
// True while the output thread runs (it alone drains the queues).
bool AudioOutputRunning();
// The output thread's id once it runs, 0 before.
pid_t AudioOutputThread();
// Blocks the output thread has taken off queues 1 to 3 so far: it moves while sound plays.
unsigned AudioBlocksPlayed();
// Device time at which the output thread last wrote a block of sound (0: none yet).
int64_t LastSoundMicros();
// Writes of sound (not of silence) to the device so far: it moves while a long block plays.
unsigned AudioSoundWrites();
