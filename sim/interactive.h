// The person at the terminal: PC keys become the keypad's scan codes, a held PC key
// auto-repeats (the terminal repeats the character), and every message is shown as it
// starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace sim {

// The scan code a PC key stands for, or -1.
int ScanCodeOfPcKey(unsigned char key);
// The key map, as printed at start.
const char* PcKeyMap();

// A terminal has no key-up: a key counts as released when its character stops coming.
class HeldKey {
 public:
  // Times in real microseconds. The first repeat of a PC keyboard comes after its delay
  // (up to about 660 ms), later ones every few tens of milliseconds.
  static constexpr int64_t kFirstRepeatWait = 700000;
  static constexpr int64_t kNextRepeatWait = 150000;

  explicit HeldKey(std::function<void(unsigned char)> sendByte) : send_(std::move(sendByte)) {}
  void Typed(int code, int64_t now);  // a character of a mapped PC key arrived
  void Tick(int64_t now);             // releases the key when its characters stopped
  void ReleaseNow();

 private:
  std::function<void(unsigned char)> send_;
  int down_ = -1;
  int64_t releaseAt_ = 0;
};

// Runs until `stop`: reads the standard input, feeds the keypad, prints message starts.
void RunInteractive(const std::function<void(unsigned char)>& sendByte, const std::atomic<bool>& stop);

}  // namespace sim
