// The disc's control files, images and entries, read with the program's own parsers and set
// beside what they should hold.
#pragma once

#include <string>

#include "report.h"

struct CheckOptions {
  std::string disc;    // host folder of the disc
  std::string device;  // host folder of the device (updater-sim's layout); "" for none
};

// kel/version.dat as the device reads it, and against the device's own version.
void CheckFirmwareVersion(const CheckOptions& options, DiscReport* report);
// serial.dat (or serialonly.dat) as the device reads it; true when the disc has one.
bool CheckSerialFile(DiscReport* report);
// Boot loader, kernel and root image: readable regular files that fit their partitions.
void CheckImages(const CheckOptions& options, const std::string& rootImage, DiscReport* report);
// Every entry of the disc: its type, and where its links lead on the device.
void CheckEntries(const CheckOptions& options, DiscReport* report);
