/*
 * Delivers a region of an open file block by block. The reader keeps its own position and
 * GetBuffer moves it on only by the bytes really read, so blocks follow each other without gaps.
 * The caller owns each block returned.
 */
#include "platform/console.h"
#include "sources/chunk_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/sys.h"

FileChunkReader* NewGetBuffer(int fd, int start, int end) {
  auto* reader = new (std::nothrow) FileChunkReader{fd, start, end, start};
  if (reader == nullptr) console::Errorf("NewGetBuffer(): out of memory\n");
  return reader;
}

void FreeGetBuffer(FileChunkReader* reader) { delete reader; }

SampleBlock* GetBuffer(int maxBytes, FileChunkReader* reader) {
  if (reader == nullptr || reader->position >= reader->end || maxBytes <= 0) return nullptr;
  // The last block is cut to the region: from 100 to 350 with maxBytes 100, the sizes are 100, 100
  // and 50.
  int size = std::min(maxBytes, reader->end - reader->position);
  SampleBlock* block = NewSampleBlock(size);
  if (block == nullptr) {
    console::Errorf("GetBuffer(): out of memory\n");
    return nullptr;
  }
  // Seek before every read: other code may use the descriptor between calls.
  ssize_t got = -1;
  if (sys::Lseek(reader->fd, reader->position, SEEK_SET) >= 0)
    got = sys::Read(reader->fd, block->Bytes(), static_cast<size_t>(size));
  if (got < 0) {
    console::Printf("GetBuffer(): read(): %s\n", std::strerror(errno));
    FreeSampleBlock(block);
    return nullptr;
  }
  // The file ended before the region did; the position stays where it was.
  if (got == 0) {
    FreeSampleBlock(block);
    return nullptr;
  }
  // A short read shrinks the block, and the next call goes on right after it.
  block->length = static_cast<int32_t>(got);
  reader->position += static_cast<int>(got);
  return block;
}
