// The keypad reader: raw mode on the keypad, the ScanKeys thread that turns scan-code bytes
// into key events, and the ring of 16 events that the key dispatch empties.
#include "input/keypad.h"

#include <linux/kd.h>
#include <pthread.h>
#include <semaphore.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "input/key_click.h"
#include "input/keypad_keys.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/keypad_driver.h"
#include "platform/sys.h"

namespace {

constexpr long kKeypadStatusArg = 4;
constexpr int kRingSize = 16;
constexpr int kHeldAtCount = 5;  // the sixth make code of a hold gives the held event
constexpr int kNoEvent = 0;
// A reader that does not end within this much device time is left where it is.
constexpr int64_t kReaderEndMicros = 1000000;
constexpr unsigned kJoinPollMicros = 10000;
// A keypad whose reads keep failing is broken, not busy: the reader pauses between attempts
// and stops after this many failures in a row instead of spinning on the error.
constexpr int kReadFailureLimit = 10;
constexpr unsigned kReadRetryMicros = 100000;
constexpr unsigned kReadAgainMicros = 10000;  // after EINTR or EAGAIN, which are no failures

// The key ring.
int ring[kRingSize];
int writeIndex = 0;
int readIndex = 0;
int KeyStack_nb = 0;
sem_t keyEvents;
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

// The keypad.
int keypadFd = -1;
struct termios savedAttributes;
std::atomic<int> running{0};  // read by ScanKeys once per byte
pthread_t scanThread;
// Starting and stopping the reader happen on the main thread and on the signal thread (a
// hand-over): the running flag and the handle change together under this lock.
std::mutex readerLock;
bool stoppedByRestore = false;  // ResumeKeyboard starts the reader again
// No key will come any more: the reader gave up on the keypad or could not start. Reset by
// SetKeyboard.
std::atomic<bool> keysEnded{false};
int holdCount = 0;  // belongs to the keypad as a whole, not to one key

void ReportIfFailed(int result, const char* what) {
  if (result < 0) console::Printf("%s: %s\n", what, std::strerror(errno));
}

void EnterRawTerminalMode() {
  sys::TcGetAttr(keypadFd, &savedAttributes);
  struct termios raw = savedAttributes;
  raw.c_iflag = 0;
  raw.c_lflag &= ~(ISIG | ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 1;
  sys::TcSetAttr(keypadFd, TCSAFLUSH, &raw);
}

enum class ReadResult { kByte, kAgain, kFailed };

// One byte from the keypad; a failed read leaves the byte 0. Cancellation takes effect here
// and nowhere else, so RestoreKeyboard never ends the thread inside a click or a message
// request that holds another module's lock.
ReadResult ReadKeypadByte(unsigned char* byte) {
  *byte = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  ssize_t got = sys::Read(keypadFd, byte, 1);
  int readError = errno;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  if (got == 1) return ReadResult::kByte;
  if (got < 0 && (readError == EINTR || readError == EAGAIN)) return ReadResult::kAgain;
  console::Printf("Read Keyboard: %s\n", got == 0 ? "end of file" : std::strerror(readError));
  *byte = 0;
  return ReadResult::kFailed;
}

// The event a byte makes, given the hold counter; kNoEvent for a repeat.
int Classify(unsigned char byte) {
  if (byte & scan::kBreakBit) {
    holdCount = 0;
    return (byte & KEY_CODE_MASK) | KEY_RELEASE;
  }
  if (holdCount == 0) {
    KeyClick();
    holdCount = 1;
    return byte | KEY_PRESS;
  }
  if (holdCount < kHeldAtCount) {
    ++holdCount;
    return kNoEvent;
  }
  if (holdCount == kHeldAtCount) {
    holdCount = kHeldAtCount + 1;
    return byte | KEY_HELD;
  }
  return kNoEvent;
}

void StoreEvent(int event) {
  pthread_mutex_lock(&lock);
  if (KeyStack_nb == kRingSize) {
    pthread_mutex_unlock(&lock);
    console::Printf("KeyBoard Buffer Full\n");
    PlayMessage(msgid::kKeyRefused, nullptr, Queued::kFlush);
    return;
  }
  ring[writeIndex] = event;
  writeIndex = (writeIndex + 1) % kRingSize;
  ++KeyStack_nb;
  pthread_mutex_unlock(&lock);
  sem_post(&keyEvents);
}

// One post without an event wakes PopKey, which finds the ring empty and keeps the post for
// the next call.
void EndKeys() {
  if (!keysEnded.exchange(true)) sem_post(&keyEvents);
}

void* ScanKeys(void*) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  sys::Trace("thread", "\"name\":\"keypad\"");
  console::Printf("%s thread=%i\n", "ScanKeys", static_cast<int>(sys::GetPid()));
  holdCount = 0;
  int failures = 0;  // in a row
  while (running) {
    unsigned char byte = 0;
    ReadResult result = ReadKeypadByte(&byte);
    if (result == ReadResult::kAgain) {
      sys::Sleep(kReadAgainMicros);
      continue;
    }
    int event = Classify(byte);  // a failed read counts as the byte 0
    if (event != kNoEvent) StoreEvent(event);
    if (result == ReadResult::kByte) {
      failures = 0;
    } else if (++failures == kReadFailureLimit) {
      console::Printf("Read Keyboard: giving up\n");
      EndKeys();
      return nullptr;
    } else {
      sys::Sleep(kReadRetryMicros);
    }
  }
  return nullptr;
}

void EnterKeypadModes() {
  EnterRawTerminalMode();
  ReportIfFailed(sys::Ioctl(keypadFd, KDSKBLED, static_cast<long>(LED_NUM)), "KDSKBMODE1");
  ReportIfFailed(sys::Ioctl(keypadFd, KDSKBMODE, static_cast<long>(K_MEDIUMRAW)), "KDSKBMODE2");
}

// With readerLock held.
void StartReader() {
  running = 1;
  int error = pthread_create(&scanThread, nullptr, ScanKeys, nullptr);
  if (error != 0) {
    running = 0;
    console::Printf("ScanKeys_th: %s\n", std::strerror(error));
    EndKeys();
  }
}

// A reader that faulted outside its read cannot be cancelled; it is left where it is.
void JoinReader() {
  const int64_t deadline = sys::NowMicros() + kReaderEndMicros;
  while (pthread_tryjoin_np(scanThread, nullptr) != 0) {
    if (sys::NowMicros() > deadline) {
      console::Printf("ScanKeys: does not end\n");
      pthread_detach(scanThread);  // nobody will join it: it goes whenever it ends
      return;
    }
    sys::Sleep(kJoinPollMicros);
  }
}

}  // namespace

// The keypad's descriptor and saved settings change under readerLock too: a signal's
// RestoreKeyboard may come while SetKeyboard is still under way.
void SetKeyboard(int fd) {
  std::lock_guard<std::mutex> hold(readerLock);
  keypadFd = fd;
  int mode = 0;
  ReportIfFailed(sys::Ioctl(fd, KDGKBMODE, &mode), "KDGKBMODE");
  EnterKeypadModes();
  sem_init(&keyEvents, 0, 0);
  keysEnded = false;
  StartReader();
}

void RestoreKeyboard() {
  std::lock_guard<std::mutex> hold(readerLock);
  if (running) {
    running = 0;
    pthread_cancel(scanThread);  // a reader that gave up has ended: the join is immediate
    JoinReader();
    stoppedByRestore = !keysEnded;  // a keypad that failed for good is not read again
  }
  ReportIfFailed(sys::Ioctl(keypadFd, KDSKBMODE, static_cast<long>(K_XLATE)), "KDSKBMODE");
  sys::TcSetAttr(keypadFd, TCSANOW, &savedAttributes);
}

void ResumeKeyboard() {
  std::lock_guard<std::mutex> hold(readerLock);
  if (!stoppedByRestore || running) return;
  stoppedByRestore = false;
  EnterKeypadModes();
  StartReader();
}

void EndKeyWaits() { EndKeys(); }

int PopKey() {
  while (sem_wait(&keyEvents) != 0 && errno == EINTR) {
  }
  pthread_mutex_lock(&lock);
  if (KeyStack_nb == 0) {  // only EndKeys posts without an event
    pthread_mutex_unlock(&lock);
    sem_post(&keyEvents);
    return KEY_NO_MORE;
  }
  --KeyStack_nb;
  int event = ring[readIndex];
  readIndex = (readIndex + 1) % kRingSize;
  pthread_mutex_unlock(&lock);
  return event;
}

void WaitKeypadReady() {
  constexpr int kRetries = 50;
  constexpr unsigned kRetrySleep = 100000;
  for (;;) {
    if (sys::Ioctl(keypadFd, keypad_driver::kStatusRequest, kKeypadStatusArg) == 0) return;
    PlayMessage(msgid::kWaitKeypad, nullptr, Queued::kKeep);
    for (int i = 0; i < kRetries; ++i) {
      if (sys::Ioctl(keypadFd, keypad_driver::kStatusRequest, kKeypadStatusArg) == 0) break;
      sys::Sleep(kRetrySleep);
    }
  }
}
