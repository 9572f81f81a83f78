#include "fake_sound.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "input/key_click.h"
#include "input/volume_keys.h"
#include "messages/messages.h"
#include "messages/numbers.h"
#include "platform/sim/sim.h"
#include "platform/sys.h"

namespace fakesound {
namespace {

std::mutex gLock;
std::vector<Call> gCalls;
int gClicks = 0;
std::atomic<bool> gClicksHeld{false};

void Record(const char* what, std::string id, int keep) {
  std::lock_guard<std::mutex> hold(gLock);
  gCalls.push_back(Call{what, std::move(id), keep, sim::Now()});
}

}  // namespace

std::vector<Call> Calls() {
  std::lock_guard<std::mutex> hold(gLock);
  return gCalls;
}

void HoldClicks(bool held) { gClicksHeld = held; }

int Clicks() {
  std::lock_guard<std::mutex> hold(gLock);
  return gClicks;
}

}  // namespace fakesound

// A message start goes to the device log as the real player reports it, so tests can see
// it among the keypad's own log events.
int PlayMessage(const char* id, const char*, Queued queued) {
  fakesound::Record("PlayMessage", id ? id : "", queued == Queued::kKeep ? 1 : 0);
  if (id != nullptr) sys::Trace("message", ("\"id\":" + sim::JsonString(id)).c_str());
  return 0;
}

int SayNumber(long n, const char*, int keep) {
  fakesound::Record("SayNumber", std::to_string(n), keep);
  return 0;
}

// Counts the click before waiting and gives up the lock first, so a test can see through Clicks()
// that the reader is stuck here.
void KeyClick() {
  {
    std::lock_guard<std::mutex> hold(fakesound::gLock);
    ++fakesound::gClicks;
  }
  while (fakesound::gClicksHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void VolumeUp() { fakesound::Record("VolumeUp", "", 0); }
void VolumeDown() { fakesound::Record("VolumeDown", "", 0); }
