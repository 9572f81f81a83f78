// Waits of the update steps on the sound side.
#pragma once

// Until everything asked for has been said, polling every `pollMicros`.
void WaitUntilSpeechEnds(unsigned pollMicros);
// Until the key-click queue is empty, polling every 5 ms.
void WaitForClickQueue();
