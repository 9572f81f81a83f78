// The firmware flash update: boot loader, kernel and root image, written block by block.
#pragma once

#include <cstdint>

#include "layout/device_layout.h"
#include "update/config.h"
#include "update/serial.h"

struct VersionTriple {
  int32_t major;
  int32_t minor;
  int32_t build;
};

// The disc's images for flash partitions 0, 1 and 2.
struct FirmwareImages {
  const char* bootLoader;
  const char* kernel;
  char root[kImagePathBytes];
};

// A firmware run, decided step by step and handed on: what the disc offers,
// what the user answered, and what is written.
struct FirmwarePlan {
  RunKind run;            // kFirmware
  const char* language;   // the prompt language: it names the root image
  VersionTriple version;  // the disc's firmware version (firmware runs)
  FirmwareImages images;  // chosen just before the writing, as the disc then is
  SerialHandling serial;  // what the boot loader's record is written with
  SerialRecord record;    // the number written (kFromDisc), or the one kept (kKeepDevice)
};

int ReadVersion(const char* path, VersionTriple* triple);
int CompareVersions(const VersionTriple* a, const VersionTriple* b);
void SayVersion(const VersionTriple* triple);

// The disc's images for a prompt language (the root image as RootImagePath finds it now).
FirmwareImages DiscImages(const char* language);

// One image onto its partition. kFromDisc puts `record` into the first block; kKeepDevice
// first takes the partition's own record into `record`, then does the same. 1 when done.
// With `check`, each block read is first checked against the hashes of the image's pre-flight
// read: a block that differs, or a read that ends before the image does, stops the copy there
// (said). The copy stops too at the next block once the disc is refused.
class ImageBlockCheck;
int CopyToFlash(int source, int partition, SerialHandling serial, SerialRecord* record,
                const ImageBlockCheck* check = nullptr);
// Before the dialogue: every image of the run is as the signed disc lists it (a device with
// keys); false, the disc refused, otherwise.
bool ImagesAsListed(const FirmwareImages& images);

// Steps of the update after the questions: the three partitions, then the read-only
// remount. 1 when every copy that was started ended normally, 0 when one failed.
int WriteFirmwarePartitions(FirmwarePlan& plan);
