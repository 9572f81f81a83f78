// Spoken numbers, pauses and the key click.
#pragma once

int SayNumber(long n, const char* language, int keep);
int SayPause(long milliseconds, int keep);
void KeyClick();
