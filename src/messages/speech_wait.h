// Waits for the sound side: what was asked to be said, and the key clicks.
#pragma once

// Until everything asked for has been said, polling every `pollMicros` of device time.
// False when the wait was given up: the player or the output thread is not running, or
// speech stopped making progress (a dead or stuck service) or went on far too long.
bool WaitUntilSpeechEnds(unsigned pollMicros);
// Until the key-click queue is empty, polling every 5 ms; given up the same way.
void WaitForClickQueue();
