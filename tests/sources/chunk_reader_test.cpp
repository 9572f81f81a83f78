// The file chunk reader over a region of a real file.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "sources/chunk_reader.h"

namespace {

// Reads regions of a 400-byte file through FileChunkReader and checks block sizes, contents and
// the end of the stream. SetUp writes the file and opens the descriptor that most tests share; a
// reader borrows it, and TearDown closes it. Drain calls GetBuffer until it returns null, freeing
// each block after copying its bytes.
class ChunkReader : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = testsupport::MakeDeviceFolder(65536) + "/region.bin";
    std::string bytes;
    // A byte's value is its offset modulo 256, so the data tells where it was read from.
    for (int i = 0; i < 400; ++i) bytes += static_cast<char>(i);
    testsupport::WriteFile(path_, bytes);
    fd_ = ::open(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }

  // Block sizes until the end, and the bytes delivered.
  std::vector<int> Drain(FileChunkReader* reader, int maxBytes, std::string* bytes) {
    std::vector<int> sizes;
    while (SampleBlock* block = GetBuffer(maxBytes, reader)) {
      sizes.push_back(block->length);
      bytes->append(reinterpret_cast<const char*>(block->Bytes()), block->length);
      FreeSampleBlock(block);
    }
    return sizes;
  }

  std::string path_;
  int fd_ = -1;
};

TEST_F(ChunkReader, CutsTheRegionIntoBlocks) {
  FileChunkReader* reader = NewGetBuffer(fd_, 50, 350);
  std::string bytes;
  // The region runs from 50 up to but not including 350: 300 bytes, cut as 128 + 128 + 44.
  EXPECT_EQ(Drain(reader, 128, &bytes), (std::vector<int>{128, 128, 44}));
  ASSERT_EQ(bytes.size(), 300u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 50);
  // The last byte is at offset 349, stored as 349 - 256 = 93.
  EXPECT_EQ(static_cast<uint8_t>(bytes[299]), static_cast<uint8_t>(349));
  EXPECT_EQ(GetBuffer(128, reader), nullptr);  // stays at the end
  FreeGetBuffer(reader);
  // lseek gives -1 on a closed descriptor, so this shows that freeing the reader left it to its
  // owner.
  EXPECT_NE(::lseek(fd_, 0, SEEK_CUR), -1) << "the descriptor stays open";
}

TEST_F(ChunkReader, SeeksBeforeEveryReadSoOthersMayMoveTheDescriptor) {
  FileChunkReader* reader = NewGetBuffer(fd_, 10, 20);
  SampleBlock* first = GetBuffer(4, reader);
  ::lseek(fd_, 300, SEEK_SET);
  SampleBlock* second = GetBuffer(4, reader);
  ASSERT_NE(second, nullptr);
  // The first block took offsets 10 to 13, so the second starts at 14 although the descriptor was
  // moved to 300.
  EXPECT_EQ(second->Bytes()[0], 14);
  FreeSampleBlock(first);
  FreeSampleBlock(second);
  FreeGetBuffer(reader);
}

TEST_F(ChunkReader, YieldsNothingForEmptyRegionsZeroSizesAndPastTheFile) {
  std::string bytes;
  FileChunkReader* empty = NewGetBuffer(fd_, 100, 100);
  EXPECT_TRUE(Drain(empty, 128, &bytes).empty());
  FreeGetBuffer(empty);
  FileChunkReader* reader = NewGetBuffer(fd_, 0, 400);
  // A size of 0 yields null even though the region still has data.
  EXPECT_EQ(GetBuffer(0, reader), nullptr);
  FreeGetBuffer(reader);
  EXPECT_EQ(GetBuffer(128, nullptr), nullptr);
  // A region that claims more than the file holds ends at the file's end.
  FileChunkReader* beyond = NewGetBuffer(fd_, 300, 1000);
  // The file has 400 bytes, so from 300 only 100 are left, whatever end the region names.
  EXPECT_EQ(Drain(beyond, 128, &bytes), (std::vector<int>{100}));
  FreeGetBuffer(beyond);
}

TEST_F(ChunkReader, ReadErrorIsReportedAndEndsTheStream) {
  // Reading a write-only descriptor fails with EBADF, which gives a read error without a broken
  // file.
  int writeOnly = ::open(path_.c_str(), O_WRONLY);
  FileChunkReader* reader = NewGetBuffer(writeOnly, 0, 400);
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetBuffer(128, reader), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "GetBuffer(): read(): Bad file descriptor\n");
  FreeGetBuffer(reader);
  ::close(writeOnly);
}

}  // namespace
