// The three partitions of a firmware run: every image checked before the first block is
// written, then boot loader, kernel and root image copied in turn.
#pragma once

#include "update/firmware_plan.h"

// The disc's images for a prompt language (the root image as RootImagePath finds it now).
FirmwareImages DiscImages(const char* language);

// Before the dialogue: every image of the run is as the signed disc lists it (a device with
// keys); false, the disc refused, otherwise.
bool ImagesAsListed(const FirmwareImages& images);

// Steps of the update after the questions: the three partitions, then the read-only
// remount. True when every copy that was started ended normally.
bool WriteFirmwarePartitions(FirmwarePlan& plan);
