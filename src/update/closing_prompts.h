// The prompts a run may still need once it has begun to write.
#pragma once

#include "update/firmware.h"

// Before the first irreversible write of a run: failure, busy, end and hand-over prompts
// (and the words of the new version, when there is one) are read into memory, so that a
// disc pulled out in the middle of the write still leaves the user a voice.
void HoldClosingPrompts(const VersionTriple* version);
