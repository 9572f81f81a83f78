// Spoken numbers and pauses, composed on top of PlayMessage.
#include "messages/numbers.h"

#include <cstdio>

#include "audio/audio.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "sources/wave.h"

namespace {

constexpr unsigned long kMillion = 1000000;
constexpr unsigned long kThousand = 1000;
constexpr unsigned long kHundred = 100;
constexpr long kLongestPause = 99999;

// A number split into what is said: [multiplier] word [remainder].
struct NumberWords {
  unsigned long multiplier;  // 0: none
  char word[8];
  unsigned long remainder;   // 0: none
};

// Tests the largest unit first and peels off one level: 234567 gives multiplier 234, the thousands
// word and remainder 567.
NumberWords Split(unsigned long n) {
  NumberWords words{0, "", 0};
  if (n <= 99) {
    // Zero ends up here too, as "000000", so a plain 0 is still spoken.
    std::snprintf(words.word, sizeof words.word, "%06lu", n);
  } else if (n >= kMillion) {
    words = {n / kMillion, "", n % kMillion};
    std::snprintf(words.word, sizeof words.word, "%s", msgid::kMillions);
  } else if (n >= kThousand) {
    unsigned long t = n / kThousand;
    // Exactly one thousand has a word of its own, so 1500 gets no multiplier; a million does keep
    // its 1.
    words = {t == 1 ? 0 : t, "", n % kThousand};
    std::snprintf(words.word, sizeof words.word, "%s",
                  t == 1 ? msgid::kOneThousand : msgid::kThousands);
  } else {
    unsigned long h = n / kHundred;
    words = {h == 1 ? 0 : h, "", n % kHundred};
    std::snprintf(words.word, sizeof words.word, "%s",
                  h == 1 ? msgid::kOneHundred : msgid::kHundreds);
  }
  return words;
}

// Gives the words of n in order; stops with -1 as soon as `say` does.
int VisitWords(unsigned long n, NumberWordVisitor say, void* context) {
  NumberWords words = Split(n);
  // The multiplier is a number in its own right and is spoken first: 234000 says 2, hundreds, 34,
  // thousands. Both parts are smaller than n, so the recursion ends.
  if (words.multiplier != 0 && VisitWords(words.multiplier, say, context) != 0) return -1;
  if (say(words.word, context) != 0) return -1;
  if (words.remainder != 0) return VisitWords(words.remainder, say, context);
  return 0;
}

int AppendWord(const char* id, void* language) {
  return PlayMessage(id, static_cast<const char*>(language), Queued::kKeep);
}

}  // namespace

int ForEachNumberWord(long n, NumberWordVisitor say, void* context) {
  // The magnitude as unsigned: the most negative value has no positive twin.
  unsigned long magnitude = static_cast<unsigned long>(n);
  if (n < 0) {
    if (say(msgid::kMinus, context) != 0) return -1;
    // Unsigned wrap-around makes this exact: -5 converts to 5 below the wrap, and 0 minus that is
    // 5.
    magnitude = 0UL - magnitude;
  }
  return VisitWords(magnitude, say, context);
}

int SayNumber(long n, const char* language, int keep) {
  // Flushes once, up front: the words are then queued with kKeep, since a flush per word would
  // drop the ones before it.
  PlayMessage(nullptr, language, keep != 0 ? Queued::kKeep : Queued::kFlush);
  return ForEachNumberWord(n, AppendWord, const_cast<char*>(language));
}

int SayPause(long milliseconds, int keep) {
  // Refused before PlayMessage is called, so a pause that is too long flushes nothing.
  if (milliseconds > kLongestPause) return -1;
  char id[24];
  // 250 becomes "P00250"; the player thread recognises the P and parses the digits after it.
  std::snprintf(id, sizeof id, "P%05ld", milliseconds);
  return PlayMessage(id, nullptr, keep != 0 ? Queued::kKeep : Queued::kFlush);
}
