// Fuzz target of the keypad byte stream into the key ring: the input is pairs of a scan-code
// byte and a count of keys the dispatcher takes afterwards. The key reader's file is compiled
// into this target so that its steps run one byte at a time, without the reader thread; the
// sound calls are stand-ins below. Checked beside the sanitizers, against a model of the
// ring and of the events: each byte makes the event it must, events come out in order, at
// most 16 wait and one more is dropped with its message, and each press clicks once.
#include "input/keypad.cpp"  // NOLINT: the private steps of the key reader are what is fuzzed

#include <cstdlib>
#include <deque>

namespace {

constexpr int kMaxPops = kRingSize + 2;

int gClicks = 0;
int gFullMessages = 0;

void Check(bool condition) {
  if (!condition) std::abort();
}

void ResetRing() {
  writeIndex = readIndex = KeyStack_nb = 0;
  holdCount = 0;
  sem_destroy(&keyEvents);
  sem_init(&keyEvents, 0, 0);
  gClicks = gFullMessages = 0;
}

// The event each byte must make: a release code releases; a make code presses when no key is
// down, and while one is (any key: the count belongs to the keypad) its sixth make code, the
// press included, is the held event and the others make none.
struct KeypadModel {
  bool down = false;
  int makes = 0;
  int presses = 0;

  int Expected(unsigned char byte) {
    if (byte & 0x80) {
      down = false;
      return (byte & KEY_CODE_MASK) | KEY_RELEASE;
    }
    if (!down) {
      down = true;
      makes = 1;
      ++presses;
      return byte | KEY_PRESS;
    }
    return ++makes == kHeldAtCount + 1 ? byte | KEY_HELD : kNoEvent;
  }
};

}  // namespace

void KeyClick() { ++gClicks; }
int PlayMessage(const char* id, const char*, Queued) {
  Check(std::strcmp(id, "101165") == 0);
  ++gFullMessages;
  return 0;
}

// The reader's console lines ("KeyBoard Buffer Full") are not the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetRing();
  std::deque<int> waiting;  // the model of the ring
  KeypadModel model;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const unsigned char byte = data[i];
    const int event = Classify(byte);  // ScanKeys' step for one byte
    Check(event == model.Expected(byte));
    if (event != kNoEvent) {
      const int dropped = gFullMessages;
      StoreEvent(event);
      if (waiting.size() < static_cast<size_t>(kRingSize)) {
        waiting.push_back(event);
        Check(gFullMessages == dropped);
      } else {
        Check(gFullMessages == dropped + 1);
      }
    }
    Check(KeyStack_nb == static_cast<int>(waiting.size()));
    for (int pops = data[i + 1] % kMaxPops; pops > 0 && !waiting.empty(); --pops) {
      Check(PopKey() == waiting.front());
      waiting.pop_front();
    }
  }
  Check(gClicks == model.presses);
  return 0;
}
