// The one orderly way out of the update, and the handler that keeps a write going.
#include <pthread.h>

#include <cstdio>
#include <mutex>

#include "audio/audio.h"
#include "input/keypad.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/sys.h"
#include "power/pic.h"
#include "startup/startup.h"

const char* const kMainApplicationPath = "/kel/kel1";
const char* const kMainApplicationArgv[6] = {"kel1", "-noautorun", "-closefds", "-shutdown",
                                             "-tessel", nullptr};

namespace {

std::mutex gHandOverLock;

// Until everything asked for has been said. Only the player thread takes requests and only
// the output thread drains queue 2: when either is missing nothing would ever drain, and
// the device must still be handed back.
void WaitUntilSpeechEnds() {
  while (MessagesBusy() && MessagePlayerRunning() && AudioOutputRunning()) sys::Sleep(20000);
}

}  // namespace

void HandOver(int) {
  // A second entry (the run and a signal at once) waits for the first, which normally ends
  // the process; when its exec failed, the second repeats the steps.
  std::lock_guard<std::mutex> once(gHandOverLock);
  RestoreKeyboard();
  PlayMessage(msgid::kHandOver, nullptr, 1);
  WaitUntilSpeechEnds();
  sys::Sync();
  PicSend(8);
  std::printf("Heart before rebooting\n");
  // The other threads end with the exit or the exec below. They are left running until
  // then, so that a failed exec leaves the device speaking and listening.
  if (sys::GetPpid() == 1) sys::Exit(10);
  std::printf("reboot with shutdown\n");
  sys::Execvp(kMainApplicationPath, const_cast<char* const*>(kMainApplicationArgv));
}

void BusySignalHandler(int) { PlayMessage(msgid::kBusy, nullptr, 0); }
