// Fuzz target of the keypad byte stream into the key ring: the input is pairs of a scan-code
// byte and a count of keys the dispatcher takes afterwards. The key reader's file is compiled
// into this target so that its steps run one byte at a time, without the reader thread; the
// sound calls are stand-ins below. Checked beside the sanitizers, against a model of the
// ring: events come out in order, at most 16 wait and one more is dropped with its message;
// each event is one code with one mark, a press only after a release, one held event at the
// sixth make code of a press, and one click per press.
#include "input/keypad.cpp"  // NOLINT: the private steps of the key reader are what is fuzzed

#include <cstdlib>
#include <deque>

namespace {

constexpr int kMaxPops = kRingSize + 2;
constexpr int kMarks = KEY_PRESS | KEY_HELD | KEY_RELEASE;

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

// The rules a stream of events keeps, whatever the bytes.
struct EventRules {
  bool down = false;  // pressed and not released since
  int makes = 0;      // make codes since the press, the press included
  bool held = false;
  int presses = 0;

  void Byte(unsigned char byte) {
    if (!(byte & 0x80) && down) ++makes;
  }
  void Event(int event) {
    const int mark = event & kMarks;
    Check(mark == KEY_PRESS || mark == KEY_HELD || mark == KEY_RELEASE);
    Check((event & ~(kMarks | KEY_CODE_MASK)) == 0);
    if (mark == KEY_PRESS) {
      Check(!down);
      down = true;
      makes = 1;
      held = false;
      ++presses;
    } else if (mark == KEY_HELD) {
      Check(down && !held && makes == kHeldAtCount + 1);
      held = true;
    } else {
      down = false;
    }
  }
};

}  // namespace

void KeyClick() { ++gClicks; }
int PlayMessage(const char* id, const char*, int) {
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
  EventRules rules;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const unsigned char byte = data[i];
    rules.Byte(byte);
    const int event = Classify(byte);  // ScanKeys' step for one byte
    if (event != kNoEvent) {
      rules.Event(event);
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
  Check(gClicks == rules.presses);
  return 0;
}
