// The keys of the keypad: the scan code each sends and what the program does with it. The one
// list of scan codes; key scripts and the simulator's key map name keys from it.
#pragma once

#include <cstring>

// The scan codes, by name.
namespace scan {
inline constexpr int kKey0 = 3, kKey1 = 4, kKey2 = 6, kKey3 = 7, kKey4 = 10;
inline constexpr int kKey5 = 11, kKey6 = 12, kKey7 = 15, kKey8 = 16, kKey9 = 17;
inline constexpr int kConfirm = 22, kCancel = 20, kYes = 26, kLeave = 29, kLeaveMenu = 60;
inline constexpr int kVolumeUp = 24, kVolumeDown = 23;
// Keys the main application gives other work; here they type a digit.
inline constexpr int kAlt0 = 21, kAlt1 = 5, kAlt3 = 19, kAlt5 = 25, kAlt9 = 27;
inline constexpr int kRefused = 0, kIgnored = 30;
// A key's break code (sent when it is released) is its make code with this bit set.
inline constexpr int kBreakBit = 0x80;
}  // namespace scan

struct KeypadKey {
  const char* name;    // key0..key9 for the digit keys: a bare number is a scan code
  const char* symbol;  // printed on the key, or nullptr
  int code;            // the make code; its break code has bit 7 set
  const char* does;
};

inline constexpr KeypadKey kKeypadKeys[] = {
    {"key0", nullptr, scan::kKey0, "digit 0, no, leave the language menu"},
    {"key1", nullptr, scan::kKey1, "digit 1"},
    {"key2", nullptr, scan::kKey2, "digit 2, previous language"},
    {"key3", nullptr, scan::kKey3, "digit 3"},
    {"key4", nullptr, scan::kKey4, "digit 4, previous language"},
    {"key5", nullptr, scan::kKey5, "digit 5"},
    {"key6", nullptr, scan::kKey6, "digit 6, next language"},
    {"key7", nullptr, scan::kKey7, "digit 7"},
    {"key8", nullptr, scan::kKey8, "digit 8, next language"},
    {"key9", nullptr, scan::kKey9, "digit 9"},
    {"confirm", "#", scan::kConfirm, "end of entry, yes, install the language heard"},
    {"cancel", "*", scan::kCancel, "cancel, no, leave the language menu"},
    {"yes", nullptr, scan::kYes, "yes, install the language heard, digit 7"},
    {"leave", nullptr, scan::kLeave, "no, leave the language menu"},
    {"leave-menu", nullptr, scan::kLeaveMenu, "leave the language menu"},
    {"vol+", nullptr, scan::kVolumeUp, "volume up"},
    {"vol-", nullptr, scan::kVolumeDown, "volume down"},
    {"alt0", nullptr, scan::kAlt0, "digit 0"},
    {"alt1", nullptr, scan::kAlt1, "digit 1"},
    {"alt3", nullptr, scan::kAlt3, "digit 3"},
    {"alt5", nullptr, scan::kAlt5, "digit 5"},
    {"alt9", nullptr, scan::kAlt9, "digit 9"},
    {"refused", nullptr, scan::kRefused, "refused key (says so)"},
    {"ignored", nullptr, scan::kIgnored, "ignored key"},
};

// The key called `word` (its name or its symbol), or nullptr.
inline const KeypadKey* FindKeypadKey(const char* word) {
  for (const KeypadKey& key : kKeypadKeys)
    if (std::strcmp(key.name, word) == 0 || (key.symbol && std::strcmp(key.symbol, word) == 0))
      return &key;
  return nullptr;
}
