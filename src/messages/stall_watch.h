// When a wait for sound counts the sound as stalled. Sound that stood still for the stall
// time, while the waiter polled often enough to have watched it, has a dead or stuck service
// behind it: unless the threads that had the work were kept waiting for a processor in that
// time. Those are slow, not stuck (a loaded machine, or a simulated clock running faster than
// the PC serves it), and giving up on them would cut what they were about to play; the wait
// then starts its stall time over, and only its overall limit still ends it.
#pragma once

#include <cstdint>

class StallWatch {
 public:
  // A wait for this long of processor time (real microseconds) is more than the wake-ups of a
  // thread cost: the thread was ready and not run.
  static constexpr int64_t kKeptWaitingMicros = 200;

  StallWatch(int64_t stallMicros, int64_t stallPolls)
      : stallMicros_(stallMicros), stallPolls_(stallPolls) {}

  // The sound moved at `now` (or the wait began): the stall time starts over.
  void Moved(int64_t now) {
    since_ = now;
    polls_ = 0;
  }
  // A poll at `now` that saw the sound stand still. `keptWaiting()`: how long the threads
  // with work waited, ready, for a processor since the sound last moved (0 where the kernel
  // does not say), asked only once the stall time has passed. True when the wait is to give
  // up.
  template <typename KeptWaiting>
  bool Stalled(int64_t now, KeptWaiting keptWaiting) {
    const bool still = now - since_ > stallMicros_ && polls_ >= stallPolls_;
    ++polls_;
    if (!still) return false;
    if (keptWaiting() < kKeptWaitingMicros) return true;
    Moved(now);
    return false;
  }
  // Where the stall time started: the baseline of the processor waits is taken there.
  int64_t Since() const { return since_; }

 private:
  int64_t stallMicros_;
  int64_t stallPolls_;
  int64_t since_ = 0;
  int64_t polls_ = 0;
};
