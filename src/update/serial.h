// The device serial number: its record in the first block of the boot-loader partition
// (layout::kSerialRecordOffset).
#pragma once

#include <cstdint>

#include "layout/device_layout.h"

struct SerialRecord {
  int32_t first;
  int32_t second;
  int32_t third;
};
static_assert(sizeof(SerialRecord) == layout::kSerialRecordBytes,
              "the record is stored as it is in memory");

// What the boot loader's first block is written with, and where the number came from.
enum class SerialHandling {
  kNone,        // the image's own bytes: no number could be had (partition 0 did not open)
  kFromDisc,    // the record read from the disc's file (and completed on the keypad)
  kKeepDevice,  // the device's own number, taken from the partition just before it is written
};

// The disc's serial.dat / serialonly.dat when one parses, else the record in partition 0;
// the record is left alone when neither can be read.
SerialHandling ReadSerialNumber(SerialRecord* record);
// True when `record` was written into partition 0 (a failure is said and printed).
bool RewriteSerialNumber(const SerialRecord& record);
// The serial number, completed on the keypad when the disc gave one (`serial`, read before
// the dialogue): four digits, then six. kKeepDevice when the six were not typed in whole.
SerialHandling ObtainSerialNumber(SerialHandling serial, SerialRecord* record);
