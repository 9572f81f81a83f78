// The four prioritised audio queues: bounded rings of blocks, each with its own lock and a
// counting semaphore of free slots.
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>

#include "audio/audio.h"
#include "audio/audio_internal.h"

namespace {

// Producers hand sample blocks to a numbered queue and the output thread takes them off, highest
// queue number first. A producer first waits for a free slot, then stores its block under the
// queue's lock; taking an entry off gives the slot back, so a full queue holds up its producer. A
// flush empties a queue and closes it until a block marked AUDIO_START arrives. Queue 0 holds the
// one silence entry, which is handed out again and again when the others are empty.
constexpr int kCapacity[kAudioQueues] = {1, 90, 20, 2};

struct AudioQueue {
  QueueFormat format;
  int capacity;
  // Sized for the largest capacity; the indices wrap at capacity, so queue 2 goes from 19 back to
  // 0 and leaves the rest unused.
  AudioEntry ring[90];
  int writeIndex;
  int readIndex;
  std::atomic<int> count;  // read without the lock by AudioQueueCount
  sem_t freeSlots;
  int closed;
  pthread_mutex_t lock;
};

AudioQueue gQueues[kAudioQueues];

// A signal can interrupt sem_wait without a slot being taken, so the wait is repeated.
void WaitForSlot(AudioQueue& q) {
  while (sem_wait(&q.freeSlots) != 0 && errno == EINTR) {
  }
}

// Takes the entry at readIndex off queue `q`, which is locked and not empty.
AudioEntry RemoveEntry(AudioQueue& q) {
  AudioEntry entry = q.ring[q.readIndex];
  q.readIndex = (q.readIndex + 1) % q.capacity;
  q.count.fetch_sub(1);
  sem_post(&q.freeSlots);
  return entry;
}

bool IsQueue(int queue) { return queue >= 0 && queue < kAudioQueues; }

}  // namespace

void InitAudioQueues() {
  for (int i = 0; i < kAudioQueues; ++i) {
    AudioQueue& q = gQueues[i];
    q.format = {1, 22050};
    q.capacity = kCapacity[i];
    q.writeIndex = q.readIndex = 0;
    q.count = 0;
    q.closed = 0;
    pthread_mutex_init(&q.lock, nullptr);
    sem_init(&q.freeSlots, 0, static_cast<unsigned>(q.capacity));
  }
}

void InstallSilence(SampleBlock* silence) {
  AudioQueue& q = gQueues[kSilenceQueue];
  pthread_mutex_lock(&q.lock);
  q.ring[0] = {silence, 0};
  q.count = 1;  // permanent: never taken off
  pthread_mutex_unlock(&q.lock);
}

void QueueAudioBlock(SampleBlock* block, uint32_t flags, int queue) {
  if (!IsQueue(queue)) {
    FreeSampleBlock(block);
    return;
  }
  AudioQueue& q = gQueues[queue];
  WaitForSlot(q);
  pthread_mutex_lock(&q.lock);
  if (q.closed && !(flags & (AUDIO_START | AUDIO_HOLD))) {
    // Behind a flush's barrier: what is left of the flushed sound is dropped.
    FreeSampleBlock(block);
    sem_post(&q.freeSlots);
  } else {
    // A held block that goes on a held sound passes without opening the barrier.
    if (flags & AUDIO_START) q.closed = 0;
    q.ring[q.writeIndex] = {block, flags};
    q.writeIndex = (q.writeIndex + 1) % q.capacity;
    q.count.fetch_add(1);
  }
  pthread_mutex_unlock(&q.lock);
}

void FlushAudioQueue(int queue) {
  if (!IsQueue(queue) || queue == kSilenceQueue) return;
  AudioQueue& q = gQueues[queue];
  pthread_mutex_lock(&q.lock);
  // Held blocks keep their order at the front; each block dropped frees its slot.
  int held = 0;
  const int count = q.count.load();
  for (int i = 0; i < count; ++i) {
    AudioEntry entry = q.ring[(q.readIndex + i) % q.capacity];
    if (entry.flags & AUDIO_HOLD) {
      q.ring[(q.readIndex + held++) % q.capacity] = entry;
      continue;
    }
    FreeSampleBlock(entry.block);
    q.count.fetch_sub(1);
    sem_post(&q.freeSlots);
  }
  if (count != 0) q.writeIndex = (q.readIndex + held) % q.capacity;
  q.closed = 1;
  pthread_mutex_unlock(&q.lock);
}

namespace {

// The clicks wait while the message queue's next block belongs to a sound heard whole.
bool ClicksHeld() {
  AudioQueue& q = gQueues[kMessageAudioQueue];
  pthread_mutex_lock(&q.lock);
  bool held = q.count.load() != 0 && (q.ring[q.readIndex].flags & AUDIO_HOLD) != 0;
  pthread_mutex_unlock(&q.lock);
  return held;
}

}  // namespace

int AudioQueueCount(int queue) { return IsQueue(queue) ? gQueues[queue].count.load() : 0; }

int TakeNextEntry(AudioEntry* entry) {
  const bool clicksHeld = ClicksHeld();
  for (int queue = kAudioQueues - 1; queue > kSilenceQueue; --queue) {
    if (queue == kClickAudioQueue && clicksHeld) continue;
    AudioQueue& q = gQueues[queue];
    pthread_mutex_lock(&q.lock);
    if (q.count.load() != 0) {
      *entry = RemoveEntry(q);
      pthread_mutex_unlock(&q.lock);
      return queue;
    }
    pthread_mutex_unlock(&q.lock);
  }
  AudioQueue& silence = gQueues[kSilenceQueue];
  pthread_mutex_lock(&silence.lock);
  *entry = silence.ring[silence.readIndex];
  pthread_mutex_unlock(&silence.lock);
  return kSilenceQueue;
}

QueueFormat& FormatOf(int queue) { return gQueues[queue].format; }

// The ramp changes the silence samples in place and the same block is played again, so the mark
// tells the output thread to zero it first.
void MarkSilenceDirty() {
  AudioQueue& q = gQueues[kSilenceQueue];
  pthread_mutex_lock(&q.lock);
  q.ring[0].flags |= AUDIO_SILENCE_DIRTY;
  pthread_mutex_unlock(&q.lock);
}

bool TakeSilenceDirty() {
  AudioQueue& q = gQueues[kSilenceQueue];
  pthread_mutex_lock(&q.lock);
  bool dirty = (q.ring[0].flags & AUDIO_SILENCE_DIRTY) != 0;
  q.ring[0].flags &= ~AUDIO_SILENCE_DIRTY;
  pthread_mutex_unlock(&q.lock);
  return dirty;
}
