// Recording stand-ins for the sound calls the keypad makes (click, messages, spoken digits,
// volume keys), so the key tests see exactly what would have been said, in order.
#pragma once

#include <string>
#include <vector>

namespace fakesound {

struct Call {
  std::string what;  // "PlayMessage", "SayNumber", "VolumeUp", "VolumeDown"
  std::string id;    // PlayMessage: the id ("" for a flush); SayNumber: the number
  int keep = 0;
  long long atMicros = 0;  // simulated time of the call
  bool operator==(const Call& other) const {
    return what == other.what && id == other.id && keep == other.keep;
  }
};

std::vector<Call> Calls();
int Clicks();
// While held, a click does not return (as when nothing takes clicks off their queue).
void HoldClicks(bool held);

}  // namespace fakesound
