// Key dispatch (volume keys, refused and ignored keys) and digit entry.
#pragma once

int GetKey();
int EnterNumber(int maxDigits);

// What a key event (from GetKey) answers, wherever the program asks.
bool AnswersNo(int event);             // key 0, cancel, leave
bool AnswersYes(int event);            // confirm, yes
bool LeavesLanguageMenu(int event);    // a no, or the leave-menu key
bool GoesToPreviousLanguage(int event);  // key 2, key 4
bool GoesToNextLanguage(int event);      // key 6, key 8
