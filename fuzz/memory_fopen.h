// An in-memory file behind sys::Fopen, for fuzz targets whose code reads files as streams.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kMemoryFilePath = "/fuzz/input";

// What sys::Fopen(kMemoryFilePath, "r") reads from now on; the bytes must outlive the stream.
void SetMemoryFile(const uint8_t* data, size_t size);
