// The injected faults, looked up by name.
#pragma once

#include <string>
#include <vector>
#include "platform/sim/options.h"

namespace sim {

// Faults: the first fault of that name whose leading arguments equal `args` (a missing
// argument matches anything), or null.
const Fault* FindFault(const std::string& name, const std::vector<std::string>& args = {});

}  // namespace sim
