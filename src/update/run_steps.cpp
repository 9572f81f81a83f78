#include "update/run_steps.h"

#include "input/keypad.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "messages/numbers.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "power/pic.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"

void Greet(const char* language) {
  SayPause(250, 0);
  PlayMessage(msgid::kGreeting, language, Queued::kKeep);
  PlayMessage(msgid::kUpdateStarted, language, Queued::kKeep);
  WaitKeypadReady();
}

void RefuseRun() {
  SayDiscRefused();
  HandOver(1);
}

bool WaitForController() {
  for (int look = 0; look < 10; ++look) {
    if (PicReady) {
      console::Printf("Pic Initialised\n");
      return true;
    }
    console::Printf("Wait for pic\n");
    sys::Sleep(500000);
  }
  return false;
}
