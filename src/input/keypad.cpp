#include "input/keypad.h"
#include "input/keys.h"

// Not built yet: the keypad reader, key dispatch and digit entry come with the keypad work.
void SetKeyboard(int) {}
void RestoreKeyboard() {}
int PopKey() { return 0; }
void WaitKeypadReady() {}
int GetKey() { return 0; }
int EnterNumber(int) { return -1; }
