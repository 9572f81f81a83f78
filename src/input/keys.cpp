// Key dispatch: the keys that mean the same everywhere are handled here, every other event
// goes to the caller. Digit entry on top of it.
#include "input/keys.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "input/keypad.h"
#include "input/volume_keys.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "messages/numbers.h"
#include "platform/console.h"

namespace {

constexpr int kRefusedKey = KEY_PRESS | scan::kRefused;
constexpr int kVolumeDown = KEY_PRESS | scan::kVolumeDown;
constexpr int kVolumeUp = KEY_PRESS | scan::kVolumeUp;
constexpr int kEndKey = KEY_PRESS | scan::kConfirm;
constexpr int kCancelKey = KEY_CANCEL;
constexpr int kNoDigit = -1;

// Every event of the ignored key, and the held and release events of the keys handled here
// (refused, volume down, volume up), which must not reach the caller as "other keys".
bool IsIgnored(int event) {
  switch (event) {
    case KEY_PRESS | scan::kIgnored:
    case KEY_HELD | scan::kIgnored:
    case KEY_RELEASE | scan::kIgnored:
    case KEY_HELD | scan::kRefused:
    case KEY_HELD | scan::kVolumeDown:
    case KEY_HELD | scan::kVolumeUp:
    case KEY_RELEASE | scan::kRefused:
    case KEY_RELEASE | scan::kVolumeDown:
    case KEY_RELEASE | scan::kVolumeUp:
      return true;
    default:
      return false;
  }
}

// The digit a key press types, or kNoDigit. Several keys type the same digit.
int DigitOf(int event) {
  if ((event & (KEY_HELD | KEY_RELEASE)) != 0) return kNoDigit;
  switch (event & KEY_CODE_MASK) {
    case scan::kKey0: case scan::kAlt0: return 0;
    case scan::kKey1: case scan::kAlt1: return 1;
    case scan::kKey2: return 2;
    case scan::kKey3: case scan::kAlt3: return 3;
    case scan::kKey4: return 4;
    case scan::kKey5: case scan::kAlt5: return 5;
    case scan::kKey6: return 6;
    case scan::kKey7: case scan::kYes: return 7;
    case scan::kKey8: return 8;
    case scan::kKey9: case scan::kAlt9: return 9;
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
      PlayMessage(msgid::kKeyRefused, nullptr, Queued::kFlush);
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

bool AnswersNo(int event) {
  return event == (KEY_PRESS | scan::kKey0) || event == (KEY_PRESS | scan::kCancel) ||
         event == (KEY_PRESS | scan::kLeave);
}

bool AnswersYes(int event) {
  return event == (KEY_PRESS | scan::kConfirm) || event == (KEY_PRESS | scan::kYes);
}

bool LeavesLanguageMenu(int event) {
  return AnswersNo(event) || event == (KEY_PRESS | scan::kLeaveMenu);
}

bool GoesToPreviousLanguage(int event) {
  return event == (KEY_PRESS | scan::kKey2) || event == (KEY_PRESS | scan::kKey4);
}

bool GoesToNextLanguage(int event) {
  return event == (KEY_PRESS | scan::kKey6) || event == (KEY_PRESS | scan::kKey8);
}
