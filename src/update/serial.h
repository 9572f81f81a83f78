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

// The process-wide record, all zero at start.
SerialRecord& CurrentSerialRecord();

// 1: from the disc's serial number file; 2: from the device's partition 0; 0: neither.
int ReadSerialNumber();
// 0 when the record was written into partition 0, 1 on failure.
int RewriteSerialNumber();
