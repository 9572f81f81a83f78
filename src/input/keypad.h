// The keypad: raw mode, the key reader thread and the ring of key events.
#pragma once

#include "input/keypad_keys.h"

constexpr int KEY_CODE_MASK = 0x7F;
constexpr int KEY_PRESS = 0x100;
constexpr int KEY_HELD = 0x200;
constexpr int KEY_RELEASE = 0x400;
constexpr int KEY_CANCEL = KEY_PRESS | scan::kCancel;
// What PopKey returns, once the ring is empty, when no key can come any more (the keypad kept
// failing and the reader gave up, or the reader never started): the cancel key's press, which
// every menu and the digit entry take as the user leaving, so the run goes on to the hand-over.
constexpr int KEY_NO_MORE = KEY_CANCEL;

void SetKeyboard(int fd);
void RestoreKeyboard();
// After a hand-over whose exec failed: the reader that RestoreKeyboard stopped starts again,
// so that the run can still read keys.
void ResumeKeyboard();
// The next key event; waits for one while the reader runs (see KEY_NO_MORE).
int PopKey();
void WaitKeypadReady();
// No key is wanted any more (the disc was refused): once the ring is empty PopKey gives
// KEY_NO_MORE, so a menu or a digit entry waiting for the user ends.
void EndKeyWaits();
