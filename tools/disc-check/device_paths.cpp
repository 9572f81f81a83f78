/*
 * Works out a link's destination by text alone, without asking the file system: join, split at
 * slashes, fold the dots, join again.
 */
#include "device_paths.h"

#include <vector>

std::string ResolveLink(const std::string& linkPath, const std::string& target) {
  std::string joined = !target.empty() && target[0] == '/'
                           ? target
                           : linkPath.substr(0, linkPath.rfind('/') + 1) + target;
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t slash = joined.find('/', at);
    if (slash == std::string::npos) slash = joined.size();
    const std::string part = joined.substr(at, slash - at);
    if (part == "..") {
      // ".." at the top stays at the root: "/a/../../b" gives "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}
