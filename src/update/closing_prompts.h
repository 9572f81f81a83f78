// The prompts around a run's writing: said before it, and held for after it.
#pragma once

#include "update/versions.h"

// "Writing starts, it takes a while": said whole, and the keypad settled, before the first
// write, so that the writing does not cut the announcement off.
void AnnounceWriting();

// Before the first irreversible write of a run: failure, busy, end and hand-over prompts
// (and the words of the new version, when there is one) are read into memory, so that a
// disc pulled out in the middle of the write still leaves the user a voice.
void HoldClosingPrompts(const VersionTriple* version);
