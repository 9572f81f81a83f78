// updater-sim: the device program, run whole on a PC against a simulated device.
//
//   updater-sim DEVICE_DIR [--keys FILE | --interactive] [--log FILE] [--wav FILE] [--speed N]
//               [--controller ready|silent|stray|closed|absent] [--fault SPEC]... [--pid1]
//               [--under-pid1]
//
// The program runs in a child process (inside a new PID namespace with --pid1, where it is
// process 1, or with --under-pid1, where its parent is); this process holds the far ends of
// the keypad and controller lines, plays the key script and the controller, and ends with
// the program's exit status (or that of the main application the program became).
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sim/sim.h"
#include "sim/options.h"
#include "program/program.h"
#include "sim/world.h"

namespace {

pid_t gProgram = -1;
constexpr int kForwardedSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void ForwardSignal(int sig) {
  int saved = errno;
  if (gProgram > 0) ::kill(gProgram, sig);
  errno = saved;
}

void ForwardTerminationSignals() {
  struct sigaction forward;
  std::memset(&forward, 0, sizeof forward);
  forward.sa_handler = ForwardSignal;  // no SA_RESTART: waitpid returns, so the handler runs
                                       // at once even where a sanitizer defers it
  for (int sig : kForwardedSignals) ::sigaction(sig, &forward, nullptr);
}

// Forks with the termination signals blocked: a signal that comes at once waits until the
// parent forwards such signals, instead of ending it (and, through PR_SET_PDEATHSIG, the
// program) first. The child starts with the mask as it was.
pid_t ForkForwardingSignals() {
  sigset_t termination, before;
  sigemptyset(&termination);
  for (int sig : kForwardedSignals) sigaddset(&termination, sig);
  ::sigprocmask(SIG_BLOCK, &termination, &before);
  pid_t child = ::fork();
  if (child > 0) {
    gProgram = child;
    ForwardTerminationSignals();
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return child;
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Process 1 of the namespace when the program must see process 1 as its parent: it starts
// the program, reaps whatever ends, and ends with the program's status.
[[noreturn]] void RunUnderInit(sim::World& world) {
  pid_t program = ::fork();
  if (program == 0) {
    world.InProgramProcess();
    UpdaterMain();
  }
  int result = 1;
  for (;;) {
    int status = 0;
    pid_t ended = ::wait(&status);
    if (ended == -1 && errno == EINTR) continue;
    if (ended == -1) break;
    if (ended == program) {
      result = StatusOf(status);
      break;
    }
  }
  std::fflush(nullptr);
  ::_exit(result);
}

// A process that has made a PID namespace for its children can no longer start threads, so
// a go-between makes it: its first child is process 1 there (the program, or the init above
// it). The go-between passes termination signals on and ends with that child's status.
[[noreturn]] void StartInNewNamespace(sim::World& world, const sim::Options& options) {
  if (::unshare(CLONE_NEWPID) != 0) {
    std::fprintf(stderr, "updater-sim: cannot make a PID namespace (%s); --pid1 needs root\n",
                 std::strerror(errno));
    ::_exit(2);
  }
  world.InProgramProcess();
  if (ForkForwardingSignals() == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (options.underPid1) RunUnderInit(world);
    UpdaterMain();
  }
  int status = 0;
  while (::waitpid(gProgram, &status, 0) == -1 && errno == EINTR) {
  }
  std::fflush(nullptr);
  ::_exit(StatusOf(status));
}

}  // namespace

int main(int argc, char** argv) {
  ::setvbuf(stdout, nullptr, _IOLBF, 0);
  sim::Options options;
  std::string error;
  if (!sim::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "updater-sim: %s\n%s", error.c_str(), sim::Usage());
    return 2;
  }
  if (options.help) {
    std::printf("%s", sim::Help());
    return 0;
  }
  sim::World world(options);
  if (!world.Prepare(&error)) {
    std::fprintf(stderr, "updater-sim: %s\n", error.c_str());
    return 2;
  }
  if (!sim::Configure(world.DeviceConfig())) return 2;
  sim::Log("start", "\"device\":" + sim::JsonString(options.deviceDir));

  pid_t program = ForkForwardingSignals();
  if (program == -1) {
    std::perror("updater-sim: fork");
    return 2;
  }
  if (program == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // the device goes when the simulator goes
    if (options.pid1 || options.underPid1) StartInNewNamespace(world, options);
    world.InProgramProcess();
    UpdaterMain();
  }
  world.Start();
  int status = 0;
  while (::waitpid(gProgram, &status, 0) == -1 && errno == EINTR) {
  }
  int result = StatusOf(status);
  if (sim::SharedState().powerCut.load() != 0) result = sim::kPowerCutStatus;
  world.Stop();
  sim::Log("end", "\"status\":" + std::to_string(result));
  return result;
}
