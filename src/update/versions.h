// Version files ("major.minor.build"), their comparison and how a version is said.
#pragma once

#include <cstdint>

struct VersionTriple {
  int32_t major;
  int32_t minor;
  int32_t build;
};

// The version file at `path` ("major.minor.build"); false, and 0.0.0, when it cannot be read
// or is empty.
bool ReadVersion(const char* path, VersionTriple* triple);
// Below zero when `a` is older than `b`, zero when they are the same, above when newer.
int CompareVersions(const VersionTriple* a, const VersionTriple* b);
void SayVersion(const VersionTriple* triple);
