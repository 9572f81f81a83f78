// Damaged and illegal streams: whatever comes out, the decoder reads only inside its frame
// buffer and writes only inside its blocks. Run under the sanitizer build, these tests turn
// any stray access into a failure.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mpeg/decoder.h"
#include "mpeg/mpeg.h"
#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

std::vector<std::string> VectorFiles(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* folder = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".bit") {
        names.push_back(name);
      }
    }
    ::closedir(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Decodes everything there is, in blocks of `wantBytes`, and checks each block's length.
void DecodeToEnd(const std::string& path, long start, long end, int wantBytes) {
  SCOPED_TRACE(path);
  void* decoder = NewMPEG(path.c_str(), start, end);
  int blocks = 0;
  while (SampleBlock* block = DecodeMPEG(wantBytes, decoder)) {
    EXPECT_GE(block->length, 0);
    EXPECT_EQ(block->length % 2, 0);
    // Touch every sample the block claims to hold.
    long sum = 0;
    for (int i = 0; i < block->length / 2; ++i) sum += block->Samples()[i];
    (void)sum;
    FreeSampleBlock(block);
    ASSERT_LT(++blocks, 100000) << "the decoder does not come to an end";
  }
  DeleteMPEG(decoder);
}

TEST(DamagedStreams, IllegalComplianceStreamsDecodeSafely) {
  const std::string dir = VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  const auto names = VectorFiles(dir, "ILL");
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    DecodeToEnd(dir + "/" + name, 0, -1, 512);
    DecodeToEnd(dir + "/" + name, 0, -1, 5000);
  }
  DecodeToEnd(dir + "/l3-test46.bit", 0, -1, 512);
}

TEST(DamagedStreams, TruncatedStreamsDecodeSafely) {
  const std::string dir = VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  std::mt19937 random(1234);
  for (const std::string& name : VectorFiles(dir, "l")) {
    const Bytes whole = ReadFile(dir + "/" + name);
    for (int cut = 0; cut < 3; ++cut) {
      const size_t size = std::uniform_int_distribution<size_t>(0, std::min<size_t>(whole.size(), 20000))(random);
      const std::string path = WriteTemp("cut.bit", Bytes(whole.begin(), whole.begin() + static_cast<long>(size)));
      DecodeToEnd(path, 0, -1, 512);
    }
  }
}

// Valid streams with random bytes overwritten: allocations, scale factors, headers and mode
// changes in the middle of a stream.
TEST(DamagedStreams, CorruptedStreamsDecodeSafely) {
  const std::string dir = VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  std::mt19937 random(99);
  for (const std::string& name : VectorFiles(dir, "l")) {
    if (name[1] == '3') continue;  // Layer III has its own checks
    Bytes bytes = ReadFile(dir + "/" + name);
    for (int round = 0; round < 4; ++round) {
      Bytes damaged = bytes;
      for (int k = 0; k < 200; ++k) {
        damaged[std::uniform_int_distribution<size_t>(0, damaged.size() - 1)(random)] =
            static_cast<uint8_t>(random());
      }
      const std::string path = WriteTemp("corrupt.bit", damaged);
      DecodeToEnd(path, 0, -1, round % 2 ? 512 : 7000);
      DecodeToEnd(path, 100 * round, -1 - 3000 * round, 512);
    }
  }
}

TEST(DamagedStreams, RandomFilesDecodeSafely) {
  std::mt19937 random(7);
  for (int file = 0; file < 40; ++file) {
    Bytes bytes(std::uniform_int_distribution<size_t>(0, 8000)(random));
    // Mostly ones, so that headers and large allocations are frequent.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() | (file % 2 ? 0xF0 : 0));
    DecodeToEnd(WriteTemp("random.bit", bytes), 0, -1, 512);
  }
}

// A frame whose allocations ask for 16-bit samples everywhere needs far more bits than the frame
// buffer holds: the reads past its end must stay inside it.
TEST(DamagedStreams, AllocationsBeyondTheFrameStayInsideTheBuffer) {
  struct Case {
    int layer, bitrateIndex, mode;
  };
  for (const Case c : {Case{2, 14, 0}, Case{2, 14, 2}, Case{1, 14, 0}, Case{2, 1, 3}}) {
    Bytes stream;
    for (int frame = 0; frame < 3; ++frame) {
      const Bytes header = Header(c.layer, 0, c.bitrateIndex, 2, 0, c.mode, 0);
      stream.insert(stream.end(), header.begin(), header.end());
      stream.insert(stream.end(), 2000, 0xFF);
    }
    DecodeToEnd(WriteTemp("ones.bit", stream), 0, -1, 512);
  }
  // The first of these frames does read past the end of the buffer.
  Bytes stream = Header(2, 0, 14, 2, 0, 0, 0);
  stream.insert(stream.end(), 2000, 0xFF);
  void* handle = NewMPEG(WriteTemp("ones.bit", stream).c_str(), 0, -1);
  ASSERT_NE(handle, nullptr);
  FreeSampleBlock(DecodeMPEG(512, handle));
  EXPECT_GT(static_cast<const MpegDecoder*>(handle)->bitPos, 8 * kFrameDataSize);
  DeleteMPEG(handle);
}

TEST(FrameBits, MostSignificantFirstAndZeroPastTheEnd) {
  BareDecoder bare(0);
  MpegDecoder* d = bare.d;
  std::fill(std::begin(d->frameData), std::end(d->frameData), 0xFF);
  d->frameData[0] = 0xA5;
  d->frameData[1] = 0x3C;
  d->bitPos = 0;
  EXPECT_EQ(GetBits(d, 0), 0u);
  EXPECT_EQ(d->bitPos, 0);
  EXPECT_EQ(GetBits(d, 3), 0b101u);
  EXPECT_EQ(GetBits(d, 9), 0b001010011u);
  EXPECT_EQ(GetBits(d, 4), 0b1100u);
  EXPECT_EQ(d->bitPos, 16);
  d->bitPos = 8 * (kFrameDataSize - 2) + 4;
  EXPECT_EQ(GetBits(d, 24), 0xFFF000u);  // 12 bits left in the buffer, then zeros
  EXPECT_EQ(GetBits(d, 24), 0u);
}

}  // namespace
}  // namespace mpegtest
