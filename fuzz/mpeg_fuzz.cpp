// Fuzz target of the MPEG decoder: the input is a file to decode, after four bytes that choose
// the block size and the start and end arguments. The decoder opens its file through the
// platform seam, which this target answers from memory (memory_fopen.cpp): no file is written.
//
//   mpeg_fuzz CORPUS_DIR   (seeds: four selector bytes followed by the start of a vector)
#include <cstdint>
#include <cstdio>

#include "memory_fopen.h"
#include "mpeg/mpeg.h"

namespace {

long Position(uint8_t selector, size_t size) {
  switch (selector % 4) {
    case 0: return 0;
    case 1: return -1;
    case 2: return static_cast<long>(selector) * 37;          // milliseconds
    default: return -static_cast<long>(selector * size / 255);  // bytes
  }
}

}  // namespace

// Every input allocates a fresh decoder: with the default quarantine of freed memory each one
// lands on new pages, and the page faults cost a quarter of the time. 16 MiB still holds
// everything freed during many inputs, so a use after free within one is caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int wantBytes = 1 + ((data[0] << 8 | data[1]) % 12000);
  const long start = Position(data[2], size);
  long end = Position(data[3], size);
  if (end == 0) end = -1;
  SetMemoryFile(data + 4, size - 4);

  void* decoder = NewMPEG(kMemoryFilePath, start, end);
  while (SampleBlock* block = DecodeMPEG(wantBytes, decoder)) {
    volatile int16_t sink = 0;
    for (int i = 0; i < block->length / 2; ++i) sink = static_cast<int16_t>(sink + block->Samples()[i]);
    FreeSampleBlock(block);
  }
  MPEGTimeLeft(decoder);
  DeleteMPEG(decoder);
  return 0;
}
