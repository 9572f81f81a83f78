/*
 * Carries files and decoder output between disk, memory and the tests. Decoding goes through the
 * public calls: open, take blocks until null, free each block, delete the decoder. Frames can also
 * be built by hand from a header and a bit-written body, and BareDecoder offers a decoder without
 * a stream whose output block is read back directly.
 */
#include "mpeg_test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "mpeg/mpeg.h"

namespace mpegtest {

namespace {

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string VectorsDir() { return IsDir(UPDATER_VECTORS_DIR) ? UPDATER_VECTORS_DIR : ""; }
std::string TablesDir() { return IsDir(UPDATER_TABLES_DIR) ? UPDATER_TABLES_DIR : ""; }

// A file that can't be opened gives an empty result, not an error.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WriteTemp(const std::string& name, const Bytes& bytes) {
  // The process id keeps test programs that run side by side apart. Within one process the same
  // name is overwritten.
  const std::string path = ::testing::TempDir() + "mpeg_" + std::to_string(::getpid()) + "_" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

Decoded DecodeFile(const std::string& path, long start, long end, int wantBytes) {
  Decoded result;
  void* decoder = NewMPEG(path.c_str(), start, end);
  result.opened = decoder != nullptr;
  while (SampleBlock* block = DecodeMPEG(wantBytes, decoder)) {
    const int16_t* samples = block->Samples();
    // length counts bytes and samples have two, hence the halving. The samples are copied before
    // the block is freed.
    result.pcm.insert(result.pcm.end(), samples, samples + block->length / 2);
    result.blockBytes.push_back(block->length);
    FreeSampleBlock(block);
  }
  DeleteMPEG(decoder);
  return result;
}

std::vector<FrameSpan> SplitFrames(const std::string& path) {
  std::vector<FrameSpan> frames;
  void* decoder = NewMPEG(path.c_str(), 0, -1);
  long begin = MPEGPosition(decoder);
  // Asking for a single byte makes each call stop after one frame, so the position after it is the
  // end of that frame and the start of the next.
  while (SampleBlock* block = DecodeMPEG(1, decoder)) {
    FreeSampleBlock(block);
    frames.push_back({begin, MPEGPosition(decoder)});
    begin = MPEGPosition(decoder);
  }
  DeleteMPEG(decoder);
  return frames;
}

void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    // used_ is 0 at the start and after each eighth bit, which is when a new byte is needed.
    if (used_ == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) & 7;
  }
}

Bytes BitWriter::Take(size_t size) {
  Bytes out = bytes_;
  // A body that is too long fails the test but doesn't stop it; the resize then cuts it to size.
  EXPECT_LE(out.size(), size) << "frame body overflows its frame";
  out.resize(size, 0);
  return out;
}

Bytes Header(int layer, int lsf, int bitrateIndex, int rateIndex, int padding, int mode, int ext,
             int protection) {
  return {0xFF,
          static_cast<uint8_t>(0xF0 | ((1 - lsf) << 3) | ((4 - layer) << 1) | protection),
          static_cast<uint8_t>((bitrateIndex << 4) | (rateIndex << 2) | (padding << 1)),
          static_cast<uint8_t>((mode << 6) | (ext << 4))};
}

BareDecoder::BareDecoder(int stereo, int32_t bytes) : d(new MpegDecoder()) {
  d->synthColumn = 15;
  d->stereo = stereo;
  d->mode = stereo ? 0 : 3;
  d->outBlock = NewSampleBlock(bytes);
  // Writing starts at index 2, and Output takes the same 2 off again to get the number of samples.
  d->outIndex = 2;
}

BareDecoder::~BareDecoder() {
  FreeSampleBlock(d->outBlock);
  delete d;
}

Pcm BareDecoder::Output() const {
  const int16_t* samples = d->outBlock->Samples();
  return Pcm(samples, samples + (d->outIndex - 2));
}

}  // namespace mpegtest
