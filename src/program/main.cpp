// The entry point: supervision under process 1, the services, the banner, the update run.
#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "audio/mixer.h"
#include "input/keypad.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "power/pic.h"
#include "program/program.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"
#include "update/update.h"

namespace {

// Process 1 only supervises: the child updates, and on its status kExitStartMainApplication
// the parent becomes the main application. Returns in the child.
void SuperviseUpdate() {
  pid_t child = sys::Fork();
  if (child == -1) {
    console::Printf("fork(): %s\n", std::strerror(errno));
    sys::Exit(-1);
  }
  if (child == 0) {
    console::Printf("Main Child=%d\n", sys::GetPid());
    return;
  }
  console::Printf("Parent=%d\n", sys::GetPid());
  int status = 0;
  while (sys::WaitPid(child, &status, 0) == -1 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExitStartMainApplication) {
    console::Printf("reboot with shutdown\n");
    ExecMainApplication();
  }
  sys::Exit(0);
}

// A refused disc: three tones, and a question the run may be waiting on ends, so the run
// hands over.
void ReactToRefusal() {
  QueueRefusalSound();
  EndKeyWaits();
}

}  // namespace

void UpdaterMain() {
  InstallSignalHandlers();
  if (sys::GetPid() == 1) SuperviseUpdate();
  StartSignalThread();
  // Whether the disc may be read at all is settled before any thread could play from it.
  SetRefusalReaction(ReactToRefusal);
  CheckDiscSignature();
  sys::Trace("thread", "\"name\":\"main\"");  // the thread that writes
  InitAudio();
  InitMessages();
  InitMixer(70, 5);
  InitPic();
  StartHeartBeat();
  int keypad = sys::Open("/dev/kb", O_RDONLY);
  int openError = errno;  // the banner line below may change errno
  console::Printf("Starting program...6\n");
  if (keypad < 0) {
    console::Printf("Open Keyboard: %s\n", std::strerror(openError));
    sys::Exit(-1);
  }
  SetKeyboard(keypad);
  console::Printf("SetKeyboard (%i)\n", keypad);
  sys::Sleep(200000);
  console::Printf("\nUpdate, version %i.%i\n\n", 1, 10);
  RunUpdate();
  HandOver(1);
  sys::Exit(0);
}
