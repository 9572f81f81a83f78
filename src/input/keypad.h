// The keypad: raw mode, the key reader thread and the ring of key events.
#pragma once

constexpr int KEY_CODE_MASK = 0x7F;
constexpr int KEY_PRESS = 0x100;
constexpr int KEY_HELD = 0x200;
constexpr int KEY_RELEASE = 0x400;

void SetKeyboard(int fd);
void RestoreKeyboard();
// After a hand-over whose exec failed: the reader that RestoreKeyboard stopped starts again,
// so that the run can still read keys.
void ResumeKeyboard();
int PopKey();
void WaitKeypadReady();
