// How disc-check shows a disc folder and a device folder to the program's own parsers.
#pragma once

#include <string>

#include "layout/device_layout.h"

// `disc` becomes /cdrom; `device` (or nothing, when "") the device's root file system.
void SetDiscView(const std::string& disc, const std::string& device);
// The host path of a path as the device names it ("" for a device file with no device).
std::string HostPath(const char* devicePath);
