// Key dispatch: the keys that mean the same everywhere are handled here, every other event
// goes to the caller. Digit entry on top of it.
#include "input/keys.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/mixer.h"
#include "input/keypad.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "messages/numbers.h"
#include "platform/console.h"

namespace {

constexpr int kRefusedKey = KEY_PRESS | 0;
constexpr int kVolumeDown = KEY_PRESS | 23;
constexpr int kVolumeUp = KEY_PRESS | 24;
constexpr int kEndKey = KEY_PRESS | 22;
constexpr int kCancelKey = KEY_CANCEL;
constexpr int kNoDigit = -1;

// Every event of the ignored key 30, and the held and release events of the keys handled
// here (0, 23, 24), which must not reach the caller as "other keys".
bool IsIgnored(int event) {
  switch (event) {
    case KEY_PRESS | 30: case KEY_HELD | 30: case KEY_RELEASE | 30:
    case KEY_HELD | 0: case KEY_HELD | 23: case KEY_HELD | 24:
    case KEY_RELEASE | 0: case KEY_RELEASE | 23: case KEY_RELEASE | 24:
      return true;
    default:
      return false;
  }
}

// The digit a key press types, or kNoDigit. Several keys type the same digit.
int DigitOf(int event) {
  if ((event & (KEY_HELD | KEY_RELEASE)) != 0) return kNoDigit;
  switch (event & KEY_CODE_MASK) {
    case 3: case 21: return 0;
    case 4: case 5: return 1;
    case 6: return 2;
    case 7: case 19: return 3;
    case 10: return 4;
    case 11: case 25: return 5;
    case 12: return 6;
    case 15: case 26: return 7;
    case 16: return 8;
    case 17: case 27: return 9;
    default: return kNoDigit;
  }
}

void TypeDigit(std::string& achNumber, int digit) {
  char text[2] = {static_cast<char>('0' + digit), '\0'};
  achNumber += text;
  console::Puts(text);
  SayNumber(digit, nullptr, 0);
}

}  // namespace

int GetKey() {
  for (;;) {
    int event = PopKey();
    if (event == kRefusedKey) {
      PlayMessage(msgid::kKeyRefused, nullptr, 0);
    } else if (event == kVolumeDown) {
      VolumeDown();
    } else if (event == kVolumeUp) {
      VolumeUp();
    } else if (!IsIgnored(event)) {
      return event;
    }
  }
}

int EnterNumber(int maxDigits) {
  std::string AchNumber;
  if (maxDigits <= 0) return -1;
  bool ended = false;
  while (static_cast<int>(AchNumber.size()) < maxDigits && !ended) {
    int event = GetKey();
    int digit = DigitOf(event);
    if (digit != kNoDigit) {
      TypeDigit(AchNumber, digit);
    } else if (event == kEndKey) {
      console::Puts("#\n");
      ended = true;
    } else if (event == kCancelKey) {
      return -1;
    } else if ((event & (KEY_HELD | KEY_RELEASE)) == 0) {
      return -1;  // any other press abandons the entry
    }
  }
  if (AchNumber.empty()) return -1;
  console::Printf("AchNumber=%s\n", AchNumber.c_str());
  return static_cast<int>(std::strtol(AchNumber.c_str(), nullptr, 10));
}
