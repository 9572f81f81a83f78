// The root file system, on flash partition 2, is mounted read-only while the device runs:
// the message update opens it for writing, and every run that wrote closes it again.
#pragma once

enum class RootAccess { kReadOnly, kReadWrite };

// Remounts "/" from "/dev/flh2"; on failure prints "`what`: reason", as each run words it.
void RemountRoot(RootAccess access, const char* what);
