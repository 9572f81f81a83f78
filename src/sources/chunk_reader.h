// The file chunk reader: a byte range of an open file, cut into blocks (SampleBlock layout,
// raw bytes) of at most a chosen size.
#pragma once

#include "audio/sample_block.h"

struct FileChunkReader {
  int fd;        // borrowed: the reader never closes it
  int start;     // first byte of the region
  int end;       // one past the last byte
  int position;  // next byte to deliver
};

FileChunkReader* NewGetBuffer(int fd, int start, int end);
// The next at most `maxBytes` bytes of the region; null at its end or on a read error.
SampleBlock* GetBuffer(int maxBytes, FileChunkReader* reader);
void FreeGetBuffer(FileChunkReader* reader);
