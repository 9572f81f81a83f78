// Faults of the program's threads. Each service thread names itself when it starts
// (sys::Trace("thread", "\"name\":\"player\"")); with "crash:NAME:MS" the thread of that name
// takes a SIGSEGV MS ms of device time after the start, wherever it is then, as a fault of
// its own would strike it. Names: player, audio, keypad, controller, heartbeat. The crash
// placed at a flash block or a message file (crash:NAME:flhN:BLOCK, crash:NAME:file:N) is
// struck from milestones.cpp.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/sim/clock.h"
#include "platform/sim/device_log.h"
#include "platform/sim/options.h"
#include "platform/sim/threads.h"
#include "platform/sys.h"

namespace sim {
namespace {

constexpr int64_t kMicrosPerMs = 1000;

// Never destroyed: the program's threads may still name themselves while the process exits.
struct ThreadFaults {
  std::mutex lock;
  std::map<std::string, pid_t> threads;  // the latest thread of each name
  std::set<std::string> armed;           // crash timers started
};
ThreadFaults& State() {
  static ThreadFaults* state = new ThreadFaults;
  return *state;
}

pid_t ThreadOf(const std::string& name) {
  ThreadFaults& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  auto it = state.threads.find(name);
  return it == state.threads.end() ? 0 : it->second;
}

void CrashAt(const std::string& name, int64_t at) {
  const int64_t wait = at - Now();
  if (wait > 0) sys::Sleep(static_cast<unsigned>(wait));
  CrashThread(name, "");
}

}  // namespace

// A thread id, not a handle: a thread that has ended by then is simply not found.
void CrashThread(const std::string& name, const std::string& fields) {
  const pid_t target = ThreadOf(name);
  Log("crash", "\"thread\":" + JsonString(name) + (fields.empty() ? "" : "," + fields) +
                   ",\"found\":" + (target ? "true" : "false"));
  if (target != 0) ::syscall(SYS_tgkill, ::getpid(), target, SIGSEGV);
}

void ThreadStarted(const std::string& name) {
  ThreadFaults& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.threads[name] = static_cast<pid_t>(::syscall(SYS_gettid));
  if (state.armed.count(name) != 0) return;
  for (const Fault& fault : CurrentConfig().faults) {
    // crash:NAME:MS only: a crash placed at a block or a file has no timer.
    if (fault.name != "crash" || fault.args.size() != 2 || fault.args[0] != name) continue;
    state.armed.insert(name);
    const int64_t at = std::atoll(fault.args[1].c_str()) * kMicrosPerMs;
    std::thread([name, at] { CrashAt(name, at); }).detach();
    return;
  }
}

}  // namespace sim
