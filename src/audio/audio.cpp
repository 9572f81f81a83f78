// Start-up of the audio output and its thread, ProcessAudioQueues: the sole writer of the
// sound device. It plays the highest-numbered queue that holds a block, else a piece of
// silence, and smooths every join with a ramp.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "audio/ramp.h"
#include "platform/console.h"
#include "platform/sys.h"

namespace {

std::atomic<int> gRunning{0};
std::atomic<unsigned> gBlocksPlayed{0};
std::atomic<int64_t> gLastSound{0};
std::atomic<unsigned> gSoundWrites{0};
std::atomic<pid_t> gOutputThread{0};
pthread_t gThread;

// What the output thread carries from one block to the next.
struct OutputState {
  int lastQueue = -1;
  int lastSample = 0;  // the last value written (stereo: the average of the last pair)
  int rampOffset = 0;
  uint32_t pendingStart = 0;  // the start mark of an empty block, for the next block played
};

bool IsStereo(uint32_t flags) { return (flags & AUDIO_STEREO) != 0; }

int FirstValue(const SampleBlock* block, uint32_t flags) {
  const int16_t* v = block->Samples();
  if (IsStereo(flags) && block->length >= 4) return (v[0] + v[1]) / 2;
  return v[0];
}

int LastValue(const int16_t* end, uint32_t flags) {
  return IsStereo(flags) ? (end[-2] + end[-1]) / 2 : end[-1];
}

// The device follows the queue's format; a rate of 0 on a block keeps the queue's rate.
void CheckFormat(OutputState& s, int queue, uint32_t flags) {
  QueueFormat& format = FormatOf(queue);
  int rate = static_cast<int>(flags & AUDIO_RATE_MASK);
  int channels = IsStereo(flags) ? 2 : 1;
  if (queue == s.lastQueue && rate == format.rate && channels == format.channels) return;
  s.lastQueue = queue;
  if (rate != 0) format.rate = rate;
  format.channels = channels;
  SetAudioFormat(format.channels, format.rate);
}

// Writes the block in pieces that fit the device now (silence: one piece only).
void WriteBlock(OutputState& s, int queue, SampleBlock* block, uint32_t flags) {
  int16_t* values = block->Samples();
  int left = block->length / 2;
  while (left > 0) {
    int chunk = std::min(DeviceOutputSpace() / 2, left);
    if (queue == kSilenceQueue) left = chunk;
    if (s.rampOffset != 0) {
      ApplyRamp(values, chunk, &s.rampOffset);
      if (queue == kSilenceQueue) MarkSilenceDirty();
    }
    CheckFormat(s, queue, flags);
    long written = WriteToDevice(values, chunk);
    if (written < 0) {
      console::Printf("ProcessAudioQueue(buf): write(): %s\n", std::strerror(errno));
      return;
    }
    if (queue != kSilenceQueue) gSoundWrites.fetch_add(1);
    int w = static_cast<int>(written / 2);
    if (w > 1) s.lastSample = LastValue(values + w, flags);
    values += w;
    left -= w;
  }
}

// A join whose ramp lasts a millisecond or more, for the simulator's device log (a slow ramp
// is heard as a thump): one step per value written.
void TraceRamp(int offset, int queue, uint32_t flags) {
  const int rate = (flags & AUDIO_RATE_MASK) != 0 ? static_cast<int>(flags & AUDIO_RATE_MASK)
                                                  : FormatOf(queue).rate;
  const int channels = IsStereo(flags) ? 2 : 1;
  if (rate <= 0) return;
  const long ms = std::labs(static_cast<long>(offset)) * 1000 / (static_cast<long>(rate) * channels);
  if (ms < 1) return;
  char fields[128];
  std::snprintf(fields, sizeof fields,
                "\"offset\":%d,\"ms\":%ld,\"rate\":%d,\"channels\":%d,\"into\":\"%s\"", offset, ms,
                rate, channels, queue == kSilenceQueue ? "silence" : "sound");
  sys::Trace("ramp", fields);
}

void PlayEntry(OutputState& s, int queue, AudioEntry entry) {
  SampleBlock* block = entry.block;
  uint32_t flags = entry.flags;
  if (block == nullptr || block->length < 2) {
    s.pendingStart |= flags & AUDIO_START;
    return;
  }
  flags |= s.pendingStart;
  s.pendingStart = 0;
  if (queue == kSilenceQueue && TakeSilenceDirty())
    std::memset(block->Bytes(), 0, static_cast<size_t>(block->length));
  if (queue != s.lastQueue || (flags & AUDIO_START)) {
    s.rampOffset = s.lastSample - FirstValue(block, flags);
    TraceRamp(s.rampOffset, queue, flags);
  }
  WriteBlock(s, queue, block, flags);
}

void* ProcessAudioQueues(void*) {
  gOutputThread = sys::GetThreadId();
  sys::Trace("thread", "\"name\":\"audio\"");
  console::Printf("%s thread=%i\n", "ProcessAudioQueues", static_cast<int>(sys::GetPid()));
  errno = 0;
  if (sys::Nice(-20) == -1 && errno != 0)
    console::Printf("ProcessAudioQueues(): nice(): %s\n", std::strerror(errno));
  OutputState state;
  while (gRunning.load()) {
    AudioEntry entry{};
    int queue = TakeNextEntry(&entry);
    PlayEntry(state, queue, entry);
    if (queue != kSilenceQueue) {
      FreeSampleBlock(entry.block);
      gBlocksPlayed.fetch_add(1);
      gLastSound = sys::NowMicros();
    }
  }
  CloseAudioDevice();
  return nullptr;
}

}  // namespace

int InitAudio() {
  InitAudioQueues();
  if (SetAudioFormat(1, 22050) != 0) return -1;
  SampleBlock* silence = NewSampleBlock(DeviceBlockSize());
  if (silence == nullptr) {
    console::Errorf("InitAudio(): out of memory\n");
    return -1;
  }
  std::memset(silence->Bytes(), 0, static_cast<size_t>(silence->length));
  InstallSilence(silence);
  gRunning = 1;
  if (pthread_create(&gThread, nullptr, ProcessAudioQueues, nullptr) != 0) {
    gRunning = 0;
    console::Errorf("InitAudio: start thread error\n");
    return -1;
  }
  return 0;
}

bool AudioOutputRunning() { return gRunning.load() != 0; }

pid_t AudioOutputThread() { return gOutputThread.load(); }

unsigned AudioBlocksPlayed() { return gBlocksPlayed.load(); }

int64_t LastSoundMicros() { return gLastSound.load(); }

unsigned AudioSoundWrites() { return gSoundWrites.load(); }
