// The update run: what the disc offers, the spoken menus and the writing itself.
#pragma once

#include "update/config.h"

// Returns only when a hand-over failed to exec.
void RunUpdate();

// Every way out hands over; returns only when that hand-over failed to exec.
void LanguageMenu(const UpdateConfig& config);
void ConfirmErase();
void ErasePartition3();
