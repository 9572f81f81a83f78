// The decoder's side of the platform seam for its fuzz target: sys::Fopen of the one in-memory
// file gives a stream over the fuzz input (fmemopen), any other path a plain file. The decoder
// reads it through the same FILE calls as a file on the device, without a write per input.
#include "memory_fopen.h"

#include <cstdio>
#include <cstring>

#include "platform/sys.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

}  // namespace

void SetMemoryFile(const uint8_t* data, size_t size) {
  gData = data;
  gSize = size;
}

namespace sys {

FILE* Fopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  if (std::strcmp(path, kMemoryFilePath) != 0) return std::fopen(path, mode);
  if (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0) return nullptr;
  // Read-only stream: the buffer is never written through it.
  return ::fmemopen(const_cast<uint8_t*>(gData), gSize, "r");
}

}  // namespace sys
