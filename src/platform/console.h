// The console: the lines the program writes for whoever watches its output (a serial
// console on the device, the terminal or a test in the simulator).
//
// Each call goes out at once in one write to the file descriptor, not through the C
// library's streams: a thread parked after a fault in the middle of a line would hold a
// stream's lock for good, and the hand-over, which must still speak and exec, writes lines
// too. Nothing is kept in a buffer, so nothing is lost to an exec or an _exit either.
#pragma once

namespace console {

// Where the console lines go: standard output, unless the program that uses the seam says
// otherwise (-1: nowhere; disc-check's own output is its report alone). The error output
// stays where it is.
void SetOutput(int fd);

void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// `line` and a newline.
void Puts(const char* line);
// "what: <the error of errno>" on the error output, as perror.
void Perror(const char* what);
void Errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes what other code left in stdout and stderr before a fork, an exec or an exit; a
// stream whose lock another thread holds (it may never let go) is left as it is.
void FlushStreams();

}  // namespace console
