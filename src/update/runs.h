// The four runs of the update, one file each (erase_run.cpp, serial_run.cpp,
// firmware_run.cpp, language_run.cpp); RunUpdate picks one from its table. Each ends by
// handing the device over, and returns only when that hand-over failed to exec.
#pragma once

#include "update/config.h"

void EraseRun(const UpdateConfig& config);
void SerialOnlyRun(const UpdateConfig& config);
void FirmwareRun(const UpdateConfig& config);
void LanguageRun(const UpdateConfig& config);
