// Spoken numbers and pauses.
#pragma once

int SayNumber(long n, const char* language, int keep);
// The message ids that speak n, in the order SayNumber queues them, each given to `say`;
// -1 (and no further word) as soon as `say` gives non-zero, else 0.
using NumberWordVisitor = int (*)(const char* id, void* context);
int ForEachNumberWord(long n, NumberWordVisitor say, void* context);
int SayPause(long milliseconds, int keep);
