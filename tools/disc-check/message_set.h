// A language folder's message set as the language run installs it: its version, what the
// install copies, and where its links lead once re-created on the device.
#pragma once

#include <string>

#include "report.h"

void CheckMessageSet(const std::string& folder, bool deviceKnown, DiscReport* report);
