// What the parts of the audio output share: the queues as the output thread sees them, and
// the sound device.
#pragma once

#include <cstdint>

#include "audio/sample_block.h"

constexpr int kAudioQueues = 4;
constexpr int kSilenceQueue = 0;

struct AudioEntry {
  SampleBlock* block;
  uint32_t flags;
};

// The format the output thread last set for a queue's sound (only it touches these).
struct QueueFormat {
  int channels;
  int rate;
};

// Queues (audio_queues.cpp).
void InitAudioQueues();
void InstallSilence(SampleBlock* silence);
// The entry to play next: the highest-numbered queue holding a block is chosen and its entry
// taken off; with all empty, queue 0's silence entry, which stays in place. Returns the queue.
int TakeNextEntry(AudioEntry* entry);
QueueFormat& FormatOf(int queue);
void MarkSilenceDirty();
// True (and the mark cleared) when the silence was ramped since its last use.
bool TakeSilenceDirty();

// The sound device (audio_device.cpp).
int DeviceBlockSize();
// Free output space in bytes; the block size when the device does not say.
int DeviceOutputSpace();
long WriteToDevice(const int16_t* values, int count);
void CloseAudioDevice();
