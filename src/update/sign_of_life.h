// A sign of life during a long write: the user never waits much more than ten seconds without
// hearing something, and the power controller keeps getting its heartbeat.
#pragma once

// Called by a write step once per unit of work (a flash block, a message file). Sends the
// heartbeat when none went out for a while (its thread may be dead), and queues the quiet
// cue of the program's own when nothing was heard for kQuietMicros.
void ShowSignOfLife();

// From the first write step on, a thread of its own does the same between the units of work
// (the step's checks, removals and syncs). Once; the write step calls it.
void WatchForSilence();

// Silence that calls for the cue, in device time: with the cue's lead and one unit of work
// the user waits less than about ten seconds.
constexpr long long kQuietMicros = 8000000;
