// Prompt files the device would play wrongly: MPEG streams its decoder follows only in part,
// ".m" files without sound or at a rate the sound device will not take.
#pragma once

#include <string>

#include "report.h"

// `devicePath` as the player opens it ("/cdrom/en-gb/upd005.mp3"); `where` names it in the report.
// Each gives the seconds of sound the device plays from the file (0 when none).
double CheckMpegPrompt(const char* devicePath, const std::string& where, DiscReport* report);
double CheckAdpcmPrompt(const char* devicePath, const std::string& where, DiscReport* report);
