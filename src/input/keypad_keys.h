// The keys of the keypad: the scan code each sends and what the program does with it. The one
// list of scan codes; key scripts and the simulator's key map name keys from it.
#pragma once

#include <cstring>

struct KeypadKey {
  const char* name;    // key0..key9 for the digit keys: a bare number is a scan code
  const char* symbol;  // printed on the key, or nullptr
  int code;            // the make code; its break code has bit 7 set
  const char* does;
};

inline constexpr KeypadKey kKeypadKeys[] = {
    {"key0", nullptr, 3, "digit 0, no, leave the language menu"},
    {"key1", nullptr, 4, "digit 1"},
    {"key2", nullptr, 6, "digit 2, previous language"},
    {"key3", nullptr, 7, "digit 3"},
    {"key4", nullptr, 10, "digit 4, previous language"},
    {"key5", nullptr, 11, "digit 5"},
    {"key6", nullptr, 12, "digit 6, next language"},
    {"key7", nullptr, 15, "digit 7"},
    {"key8", nullptr, 16, "digit 8, next language"},
    {"key9", nullptr, 17, "digit 9"},
    {"confirm", "#", 22, "end of entry, yes, install the language heard"},
    {"cancel", "*", 20, "cancel, no, leave the language menu"},
    {"yes", nullptr, 26, "yes, install the language heard, digit 7"},
    {"leave", nullptr, 29, "no, leave the language menu"},
    {"leave-menu", nullptr, 60, "leave the language menu"},
    {"vol+", nullptr, 24, "volume up"},
    {"vol-", nullptr, 23, "volume down"},
    // Keys the main application gives other work; here they type a digit.
    {"alt0", nullptr, 21, "digit 0"},
    {"alt1", nullptr, 5, "digit 1"},
    {"alt3", nullptr, 19, "digit 3"},
    {"alt5", nullptr, 25, "digit 5"},
    {"alt9", nullptr, 27, "digit 9"},
    {"refused", nullptr, 0, "refused key (says so)"},
    {"ignored", nullptr, 30, "ignored key"},
};

// The key called `word` (its name or its symbol), or nullptr.
inline const KeypadKey* FindKeypadKey(const char* word) {
  for (const KeypadKey& key : kKeypadKeys)
    if (std::strcmp(key.name, word) == 0 || (key.symbol && std::strcmp(key.symbol, word) == 0))
      return &key;
  return nullptr;
}
