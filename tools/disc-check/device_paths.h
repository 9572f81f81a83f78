// Paths as the device names them: where a link leads, taken apart as the kernel would.
#pragma once

#include <string>

// The path a link at `linkPath` with `target` leads to, its "." and ".." taken away.
std::string ResolveLink(const std::string& linkPath, const std::string& target);
