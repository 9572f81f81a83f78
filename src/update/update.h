// The update run: what the disc offers decides which of the runs (runs.h) takes place.
#pragma once

// Returns only when a hand-over failed to exec.
void RunUpdate();
