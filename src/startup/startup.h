// Start-up, supervision and the hand-over to the main application.
#pragma once

#include <signal.h>
#include <sys/types.h>

using SignalHandler = void (*)(int);

// HandOver for SIGHUP, SIGINT, SIGQUIT, SIGSEGV and SIGTERM. The signals are blocked here
// and taken by the signal thread (StartSignalThread), which runs the handler in an ordinary
// thread, so a handler may take the message lock and allocate.
void InstallSignalHandlers();
void StartSignalThread();
// What a signal leads to from now on (HandOver or BusySignalHandler).
void SetSignalHandler(int signal, SignalHandler handler);
SignalHandler CurrentSignalHandler(int signal);

// Before the main application is started: no termination signal of the update left pending,
// and this thread's signal mask as the program found it (the exec keeps it). *running gets
// the mask in force, for ResumeSignalsAfterExec when the exec fails.
void PrepareSignalsForExec(sigset_t* running);
void ResumeSignalsAfterExec(const sigset_t& running);
// Starts the main application with the program's start-up signal state; returns only when
// the exec failed.
void ExecMainApplication();

// The status with which the updating child of process 1 asks its parent to start the main
// application (process 1 itself must not end).
constexpr int kExitStartMainApplication = 10;

void HandOver(int signal);
void BusySignalHandler(int signal);

// A write step (see write_step.cpp): begun by the thread that writes; false when a
// hand-over has already begun, and then nothing may be written. Every Begin that gave true
// is followed by an End on the same thread.
bool BeginWriteStep();
void EndWriteStep();
// True while a write step is in progress (on whichever thread).
bool InWriteStep();
// For HandOver: true when it may go on now (no other thread is in a write step); it then
// holds off every step until ReleaseHandOver (its exec failed).
bool ClaimHandOver();
void ReleaseHandOver();
// The signal thread's word that `thread` took a fault: a writer that faulted ends its step,
// its failure said and "/" read-only again.
void ThreadFaulted(pid_t thread);

// Holds a write step for a scope.
class WriteStep {
 public:
  WriteStep() : begun_(BeginWriteStep()) {}
  ~WriteStep() {
    if (begun_) EndWriteStep();
  }
  WriteStep(const WriteStep&) = delete;
  WriteStep& operator=(const WriteStep&) = delete;
  bool Begun() const { return begun_; }

 private:
  bool begun_;
};

// The main application's command line (its path is layout::kMainApplication), null-terminated.
extern const char* const kMainApplicationArgv[6];
