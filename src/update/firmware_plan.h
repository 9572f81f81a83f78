// What a firmware run decides step by step and hands on: what the disc offers, what the user
// answered, and what is written.
#pragma once

#include "update/config.h"
#include "update/serial.h"
#include "update/versions.h"

// The disc's images for flash partitions 0, 1 and 2.
struct FirmwareImages {
  const char* bootLoader;
  const char* kernel;
  char root[kImagePathBytes];
};

struct FirmwarePlan {
  RunKind run;            // kFirmware
  const char* language;   // the prompt language: it names the root image
  VersionTriple version;  // the disc's firmware version (firmware runs)
  FirmwareImages images;  // chosen just before the writing, as the disc then is
  SerialHandling serial;  // what the boot loader's record is written with
  SerialRecord record;    // the number written (kFromDisc), or the one kept (kKeepDevice)
};
