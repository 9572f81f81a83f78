// The firmware flash update: boot loader, kernel and root image, written block by block.
#pragma once

#include <cstdint>

#include "layout/device_layout.h"

struct VersionTriple {
  int32_t major;
  int32_t minor;
  int32_t build;
};

int UpdateFirmware();

int ReadVersion(const char* path, VersionTriple* triple);
int CompareVersions(const VersionTriple* a, const VersionTriple* b);
void SayVersion(const VersionTriple* triple);

// Copy modes: 0 plain; 1 the serial record goes into the first block; 2 the partition's
// own serial number is read into the record first, then as 1.
int CopyToFlash(int source, int partition, int mode);

// Steps of the update after the questions: the three partitions, then the read-only
// remount. 1 when every copy that was started ended normally, 0 when one failed.
int WriteFirmwarePartitions(int serialStatus, const char* language);
