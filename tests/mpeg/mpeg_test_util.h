// Helpers of the MPEG decoder tests: files, decoding through the public interface, building
// frames bit by bit, and a bare decoder for driving the synthesis directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpeg/decoder.h"

namespace mpegtest {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

// The vectors folder, or "" when it is missing.
std::string VectorsDir();
std::string TablesDir();

Bytes ReadFile(const std::string& path);
// A file under the test's temporary folder holding `bytes`; its path.
std::string WriteTemp(const std::string& name, const Bytes& bytes);

// Everything DecodeMPEG(wantBytes, ...) gives until null, and the length of each block.
struct Decoded {
  bool opened = false;
  Pcm pcm;
  std::vector<int32_t> blockBytes;
};
Decoded DecodeFile(const std::string& path, long start = 0, long end = -1, int wantBytes = 512);

// Byte ranges [begin, end) of the frames of a clean stream, found by decoding it frame by frame.
struct FrameSpan {
  long begin;
  long end;
};
std::vector<FrameSpan> SplitFrames(const std::string& path);

// MSB-first bit writer for hand-built frames.
class BitWriter {
 public:
  void Put(uint32_t value, int bits);
  Bytes Take(size_t size);  // the bytes written, zero-padded to `size`
 private:
  Bytes bytes_;
  int used_ = 0;  // bits used in the last byte
};

// A header: layer 1..3, lsf 0/1, bit-rate index, sampling index, padding, mode, mode extension,
// protection bit (1: no CRC).
Bytes Header(int layer, int lsf, int bitrateIndex, int rateIndex, int padding, int mode, int ext,
             int protection = 1);

// A decoder object with no stream: fresh synthesis history and a block of `bytes`.
struct BareDecoder {
  explicit BareDecoder(int stereo, int32_t bytes = 1 << 16);
  ~BareDecoder();
  BareDecoder(const BareDecoder&) = delete;
  BareDecoder& operator=(const BareDecoder&) = delete;
  Pcm Output() const;  // samples written so far
  MpegDecoder* d;
};

}  // namespace mpegtest
