// The message queue: a ring of 64 requests that PlayMessage fills and the player thread
// empties, one at a time, in order.
//
// A failure said (a write that failed, messages not installed) is what the user must hear
// whole: a later flush ("busy" after a signal, a refused key, a digit said)
// drops everything else and queues behind it, never cuts it.
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "audio/audio.h"
#include "messages/message_ids.h"
#include "messages/message_queue.h"
#include "messages/messages.h"
#include "platform/console.h"

namespace {

constexpr int kSlots = 64;
constexpr int kWarnAt = 54;
constexpr int kLockWaitSeconds = 1;

char gIds[kSlots][kMessageField];
char gLanguages[kSlots][kMessageField];
int gWriteIndex = 0;
int gReadIndex = 0;
std::atomic<int> gCount{0};  // read without the lock by MessagesBusy
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
sem_t gRequests;
std::atomic<int> gGo{0};
std::atomic<unsigned> gTaken{0};
// From taking a request until its last block is queued: the message is still to be heard
// even while audio queue 2 is momentarily empty.
std::atomic<int> gPlaying{0};
// The request taken is a failure prompt: a flush leaves it playing.
std::atomic<bool> gPlayingFailure{false};
char gDefaultLanguage[kMessageField] = "";

// At most 9 characters, always terminated.
void CopyField(char* slot, const char* text) {
  size_t length = strnlen(text, kMessageField - 1);
  std::memcpy(slot, text, length);
  slot[length] = '\0';
}

// A thread that faulted while it held the lock never gives it back: a caller (the hand-over
// among them) gives up after a while instead of waiting for ever.
bool LockQueue() {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kLockWaitSeconds;
  if (pthread_mutex_timedlock(&gLock, &deadline) == 0) return true;
  console::Errorf("PlayMessage: queue locked\n");
  return false;
}

// Only the failure prompts still waiting stay, in their order, at the start of the ring (the
// request semaphore may then count more than the ring holds: a wake-up that finds nothing
// waits again). A failure prompt being decoded goes on, and audio queue 2 keeps its blocks.
void FlushLocked() {
  char ids[kSlots][kMessageField];
  char languages[kSlots][kMessageField];
  int kept = 0;
  const int count = gCount.load();
  for (int i = 0; i < count; ++i) {
    int from = (gReadIndex + i) % kSlots;
    if (!IsFailurePrompt(gIds[from])) continue;
    std::memcpy(ids[kept], gIds[from], kMessageField);
    std::memcpy(languages[kept], gLanguages[from], kMessageField);
    ++kept;
  }
  std::memcpy(gIds, ids, sizeof ids[0] * kept);
  std::memcpy(gLanguages, languages, sizeof languages[0] * kept);
  gCount = kept;
  gReadIndex = 0;
  gWriteIndex = kept % kSlots;
  if (!(gPlaying.load() != 0 && gPlayingFailure.load())) gGo = 0;
  FlushAudioQueue(kMessageAudioQueue);
}

}  // namespace

bool IsFailurePrompt(const char* id) {
  for (const char* failure : {msgid::kFlashError, msgid::kMessagesFailed})
    if (std::strncmp(id, failure, kMessageField) == 0) return true;
  return false;
}

void InitMessageQueue() { sem_init(&gRequests, 0, 0); }

void SetDefaultLanguage(const char* language) {
  pthread_mutex_lock(&gLock);
  CopyField(gDefaultLanguage, language != nullptr ? language : "");
  pthread_mutex_unlock(&gLock);
}

void CopyDefaultLanguage(char (&language)[kMessageField]) {
  pthread_mutex_lock(&gLock);
  CopyField(language, gDefaultLanguage);
  pthread_mutex_unlock(&gLock);
}

int PlayMessage(const char* id, const char* language, Queued queued) {
  if (!LockQueue()) return -1;
  if (queued == Queued::kFlush) FlushLocked();
  if (id == nullptr) {
    pthread_mutex_unlock(&gLock);
    return 0;
  }
  int count = gCount.load();
  if (count >= kSlots) {
    console::Errorf("PlayMessage: queue is full\n");
    pthread_mutex_unlock(&gLock);
    return -1;
  }
  if (count >= kWarnAt)
    console::Errorf("warning: only %d spaces left in message queue\n", kSlots - count);
  CopyField(gLanguages[gWriteIndex], language != nullptr ? language : gDefaultLanguage);
  CopyField(gIds[gWriteIndex], id);
  gWriteIndex = (gWriteIndex + 1) % kSlots;
  gCount = count + 1;
  pthread_mutex_unlock(&gLock);
  sem_post(&gRequests);
  return 0;
}

int MessagesBusy() {
  return gCount.load() != 0 || gPlaying.load() != 0 || AudioQueueCount(kMessageAudioQueue) != 0 ? 1 : 0;
}

MessageRequest TakeRequest() {
  for (;;) {
    while (sem_wait(&gRequests) != 0 && errno == EINTR) {
    }
    pthread_mutex_lock(&gLock);
    if (gCount.load() == 0) {  // flushed after it was announced
      pthread_mutex_unlock(&gLock);
      continue;
    }
    MessageRequest request;
    std::memcpy(request.id, gIds[gReadIndex], kMessageField);
    std::memcpy(request.language, gLanguages[gReadIndex], kMessageField);
    request.failure = IsFailurePrompt(request.id);
    gPlayingFailure = request.failure;
    gPlaying = 1;  // before the count drops, so that MessagesBusy never reads a gap
    gCount.fetch_sub(1);
    gReadIndex = (gReadIndex + 1) % kSlots;
    gGo = 1;
    gTaken.fetch_add(1);
    pthread_mutex_unlock(&gLock);
    return request;
  }
}

bool MessageGoing() { return gGo.load() != 0; }

void MessageDone() {
  gPlayingFailure = false;
  gPlaying = 0;
}

unsigned MessagesTaken() { return gTaken.load(); }

bool MessageRequestsOpen() { return gCount.load() != 0 || gPlaying.load() != 0; }
