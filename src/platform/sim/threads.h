// The program's threads as the simulator knows them, for their crash faults.
#pragma once

#include <string>

namespace sim {

// A thread of the program has started under `name` ("player", "audio", "keypad",
// "controller", "heartbeat"); arms its crash fault, if any.
void ThreadStarted(const std::string& name);
// Sends a SIGSEGV to the latest thread of that name now, logged as "crash" with `fields`
// (JSON members, or "") added.
void CrashThread(const std::string& name, const std::string& fields);

}  // namespace sim
