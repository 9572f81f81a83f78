#include "messages/messages.h"
#include "messages/numbers.h"

// Not built yet: the message player comes with the sound work. Until then nothing is said.
int InitMessages() { return -1; }
int PlayMessage(const char*, const char*, int) { return 0; }
int MessagesBusy() { return 0; }
bool MessagePlayerRunning() { return false; }
int SayNumber(long, const char*, int) { return 0; }
int SayPause(long, int) { return 0; }
void KeyClick() {}
