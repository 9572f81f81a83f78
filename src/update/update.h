// The update run: what the disc offers, the spoken menus and the writing itself.
#pragma once

// Returns only when a hand-over failed to exec.
void RunUpdate();

// Never returns; every way out hands over (and after a failed hand-over reads on).
[[noreturn]] void LanguageMenu();
void ConfirmErase();
void ErasePartition3();
