// Faults placed inside the device's own work rather than at a device time: they strike
// right after a block of a flash partition has been written (the write returned: the block
// as flash_write logs it, 0-based), or right after the N-th file (1-based) has been created
// in the message folder /message (a regular file opened with O_CREAT there, or a link made
// there), whatever the working directory the program named it from:
//   signal:SIG:flhN:BLOCK    signal:SIG:file:N    SIG (HUP, INT, QUIT, TERM) is sent to the
//                                                 program's own process
//   crash:THREAD:flhN:BLOCK  crash:THREAD:file:N  that thread takes a SIGSEGV
//   disc-removed:flhN:BLOCK  disc-removed:file:N  the disc is pulled out
//   power-cut:message:N      the power fails as the N-th file is made: it is left as created
//                            (an empty file, or the link), the program ends at once (SIGKILL)
//                            and updater-sim exits with kPowerCutStatus
//   signal:SIG:rw            at the first read-write remount of "/", from inside it
// Each strikes once in a run, from inside the call that did the write, before it returns
// to the program: the step is really in progress. It is logged ("signal", "crash",
// "disc_removed") with "at" ("flh2:700", "file:3") and, for a file, its "path".
#pragma once

#include <string>

#include "platform/sim/options.h"

namespace sim {

// Placed faults are numbered in their order on the command line; each has a bit in
// Shared::placedFaultsStruck, so that it strikes once whichever process gets there.
constexpr int kMaxPlacedFaults = 32;

// True for a fault with a place (signal, crash or disc-removed at flhN:BLOCK or file:N).
bool IsPlacedFault(const Fault& fault);

void FlashBlockWritten(const std::string& partition, long block);
void FileCreated(const char* path);
void RemountedReadWrite();

}  // namespace sim
