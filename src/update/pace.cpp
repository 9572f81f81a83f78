#include "update/pace.h"

#include "audio/audio.h"
#include "messages/messages.h"
#include "platform/sys.h"

// Only the player thread takes requests and only the output thread drains the queues:
// when either is missing nothing would ever drain, and the update must still go on.
void WaitUntilSpeechEnds(unsigned pollMicros) {
  while (MessagesBusy() && MessagePlayerRunning() && AudioOutputRunning()) sys::Sleep(pollMicros);
}

void WaitForClickQueue() {
  while (AudioQueueCount(3) != 0 && AudioOutputRunning()) sys::Sleep(5000);
}
