// Steps that more than one run takes.
#pragma once

// The greeting of the firmware and language runs, the keypad settled after it.
void Greet(const char* language);

// A refused disc: its sound, and the device handed back untouched.
void RefuseRun();

// The controller must have shown it is alive before flash is written: false when it did not
// within five seconds.
bool WaitForController();
