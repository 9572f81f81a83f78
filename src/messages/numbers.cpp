// Spoken numbers, pauses and the key click, composed on top of PlayMessage.
#include "messages/numbers.h"

#include <cstdio>

#include "audio/audio.h"
#include "messages/messages.h"
#include "sources/wave.h"

namespace {

constexpr unsigned long kMillion = 1000000;
constexpr unsigned long kThousand = 1000;
constexpr unsigned long kHundred = 100;
constexpr long kLongestPause = 99999;
constexpr int kClickQueue = 3;

// A number split into what is said: [multiplier] word [remainder].
struct NumberWords {
  unsigned long multiplier;  // 0: none
  char word[8];
  unsigned long remainder;   // 0: none
};

NumberWords Split(unsigned long n) {
  NumberWords words{0, "", 0};
  if (n <= 99) {
    std::snprintf(words.word, sizeof words.word, "%06lu", n);
  } else if (n >= kMillion) {
    words = {n / kMillion, "001350", n % kMillion};
  } else if (n >= kThousand) {
    unsigned long t = n / kThousand;
    words = {t == 1 ? 0 : t, "", n % kThousand};
    std::snprintf(words.word, sizeof words.word, "%s", t == 1 ? "001330" : "001340");
  } else {
    unsigned long h = n / kHundred;
    words = {h == 1 ? 0 : h, "", n % kHundred};
    std::snprintf(words.word, sizeof words.word, "%s", h == 1 ? "001320" : "001310");
  }
  return words;
}

// Appends the words of n; -1 as soon as the message queue is full.
int AppendNumber(unsigned long n, const char* language) {
  NumberWords words = Split(n);
  if (words.multiplier != 0 && AppendNumber(words.multiplier, language) != 0) return -1;
  if (PlayMessage(words.word, language, 1) != 0) return -1;
  if (words.remainder != 0) return AppendNumber(words.remainder, language);
  return 0;
}

}  // namespace

int SayNumber(long n, const char* language, int keep) {
  PlayMessage(nullptr, language, keep);
  // The magnitude as unsigned: the most negative value has no positive twin.
  unsigned long magnitude = static_cast<unsigned long>(n);
  if (n < 0) {
    if (PlayMessage("001010", language, 1) != 0) return -1;
    magnitude = 0UL - magnitude;
  }
  return AppendNumber(magnitude, language);
}

int SayPause(long milliseconds, int keep) {
  if (milliseconds > kLongestPause) return -1;
  char id[24];
  std::snprintf(id, sizeof id, "P%05ld", milliseconds);
  return PlayMessage(id, nullptr, keep);
}

void KeyClick() {
  // Without the output thread nothing takes clicks off their queue: the third would block
  // the keypad reader for good, and none could be heard anyway.
  if (!AudioOutputRunning()) return;
  WaveGenerator* click = NewGenWave(WAVE_SQUARE, 20, 66, 512);
  while (SampleBlock* block = GenWave(512, click)) QueueAudioBlock(block, 22050, kClickQueue);
  FreeGenWave(click);
}
