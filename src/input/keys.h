// Key dispatch (volume keys, refused and ignored keys) and digit entry.
#pragma once

int GetKey();
int EnterNumber(int maxDigits);
