// A simulated device folder on tmpfs for the fuzz targets of the disc and device files: the
// code under test reads "/cdrom/..." and "/..." through the simulated platform, which maps
// them here, so an input becomes files in memory rather than on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzdevice {

// Creates the folder (under /dev/shm when there is one) and configures the simulated device
// on it, once per process; standard output (the program's console) goes to /dev/null.
void Start();
// Empties the device folder between inputs: no file of one input is seen by the next.
void Clear();
// Device paths ("/cdrom/language.dat"); folders on the way are created.
void WriteFile(const std::string& devicePath, const void* data, size_t size);
void WriteFile(const std::string& devicePath, const std::string& text);
void MakeFolder(const std::string& devicePath);

// A name one folder entry can have: no '/', no NUL, not "." or "..", at least one byte.
std::string EntryName(const std::string& bytes);

}  // namespace fuzzdevice
