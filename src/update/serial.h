// The device serial number: bytes 16 to 27 of the first block of the boot-loader partition.
#pragma once

#include <cstdint>

struct SerialRecord {
  int32_t first;
  int32_t second;
  int32_t third;
};
static_assert(sizeof(SerialRecord) == 12, "the record is stored as it is in memory");

constexpr long kSerialOffset = 16;

// The process-wide record, all zero at start.
SerialRecord& CurrentSerialRecord();

// 1: from the disc's serial number file; 2: from the device's partition 0; 0: neither.
int ReadSerialNumber();
// 0 when the record was written into partition 0, 1 on failure.
int RewriteSerialNumber();
