// The frame chain of an MPEG audio file, from the standard's header layout.
#include "mpeg_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "mpeg/tables.h"

namespace {

constexpr int kMpeg25 = 25;
constexpr int kFreeFormatIndex = 0;
constexpr int kBadBitrateIndex = 15;
constexpr int kReservedRateIndex = 3;
constexpr int kConfirmingFrames = 3;  // a stream starts where this many frames follow each other

using Bytes = std::vector<uint8_t>;

// The header at `at`, or false. Free format gives a frame with bit rate 0 and no size.
bool ParseHeader(const Bytes& b, size_t at, ScannedFrame* f, int* size) {
  if (at + 4 > b.size() || b[at] != 0xFF || (b[at + 1] & 0xE0) != 0xE0) return false;
  const int versionBits = (b[at + 1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const int layerBits = (b[at + 1] >> 1) & 3;
  const int bitrateIndex = b[at + 2] >> 4;
  const int rateIndex = (b[at + 2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == kBadBitrateIndex ||
      rateIndex == kReservedRateIndex) {
    return false;
  }
  const int lsf = versionBits == 3 ? 0 : 1;
  f->offset = static_cast<long>(at);
  f->version = versionBits == 3 ? 1 : (versionBits == 2 ? 2 : kMpeg25);
  f->layer = 4 - layerBits;
  f->bitrateKbps = kBitrate[lsf][f->layer - 1][bitrateIndex];
  f->sampleRate = kSampleRate[lsf][rateIndex] / (versionBits == 0 ? 2 : 1);
  f->channels = (b[at + 3] >> 6) == 3 ? 1 : 2;
  f->samples = kSamplesPerFrame[lsf][f->layer - 1];
  const int padding = (b[at + 2] >> 1) & 1;
  const int b1000 = f->bitrateKbps * 1000;
  if (bitrateIndex == kFreeFormatIndex) {
    *size = 0;
  } else if (f->layer == 1) {
    *size = (12 * b1000 / f->sampleRate + padding) * 4;
  } else {
    *size = (f->samples / 8) * b1000 / f->sampleRate + padding;
  }
  return true;
}

bool SameStream(const ScannedFrame& a, const ScannedFrame& b) {
  return a.version == b.version && a.layer == b.layer;
}

// How many frames follow each other from `at` (up to `limit`), each of the first's kind.
int ChainLength(const Bytes& b, size_t at, int limit) {
  ScannedFrame first{}, next{};
  int size = 0;
  if (!ParseHeader(b, at, &first, &size) || size == 0) return 0;
  int count = 1;
  for (size_t pos = at + size; count < limit; pos += size, ++count) {
    if (pos == b.size()) return limit;  // the file ends with a whole frame
    if (!ParseHeader(b, pos, &next, &size) || size == 0 || !SameStream(first, next)) break;
  }
  return count;
}

std::string InfoTag(const Bytes& b, const ScannedFrame& f, int size) {
  const bool crc = (b[f.offset + 1] & 1) == 0;
  const int sideInfo = f.version == 1 ? (f.channels == 2 ? 32 : 17) : (f.channels == 2 ? 17 : 9);
  for (long at : {f.offset + 4 + (crc ? 2 : 0) + sideInfo, f.offset + 4 + 32}) {
    if (at + 4 > f.offset + size) continue;
    for (const char* tag : {"Xing", "Info", "VBRI"})
      if (std::memcmp(&b[at], tag, 4) == 0) return tag;
  }
  return "";
}

// The chain of frames from `at` (a header that starts a confirmed chain) as far as it goes.
std::vector<ScannedFrame> Chain(const Bytes& b, size_t at, std::string* infoTag) {
  std::vector<ScannedFrame> frames;
  ScannedFrame f{};
  int size = 0;
  while (ParseHeader(b, at, &f, &size) && size > 0 && at + size <= b.size()) {
    if (!frames.empty() && !SameStream(frames.front(), f)) break;
    if (frames.empty()) *infoTag = InfoTag(b, f, size);
    frames.push_back(f);
    at += size;
  }
  return frames;
}

long Samples(const std::vector<ScannedFrame>& frames) {
  long samples = 0;
  for (const ScannedFrame& f : frames) samples += f.samples;
  return samples;
}

}  // namespace

MpegScan ScanMpeg(const std::string& hostPath) {
  MpegScan scan;
  std::ifstream in(hostPath, std::ios::binary | std::ios::ate);
  const std::streamoff fileBytes = in.tellg();
  in.seekg(0);
  Bytes b(static_cast<size_t>(std::clamp<std::streamoff>(fileBytes, 0, kScanLimitBytes)));
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  b.resize(static_cast<size_t>(in.gcount()));
  // Bytes before the stream may hold a short chain of header look-alikes: the stream is the
  // longest chain of the file.
  long freeFormatAt = -1;
  ScannedFrame freeFormat{};
  for (size_t at = 0; at + 4 <= b.size();) {
    ScannedFrame f{};
    int size = 0;
    if (!ParseHeader(b, at, &f, &size)) {
      ++at;
      continue;
    }
    if (size == 0) {
      if (freeFormatAt < 0) {
        freeFormatAt = static_cast<long>(at);
        freeFormat = f;
      }
      ++at;
      continue;
    }
    if (ChainLength(b, at, kConfirmingFrames) != kConfirmingFrames) {
      ++at;
      continue;
    }
    std::string tag;
    std::vector<ScannedFrame> chain = Chain(b, at, &tag);
    const long last = chain.back().offset;
    if (Samples(chain) > Samples(scan.frames)) {
      scan.frames = std::move(chain);
      scan.firstFrame = static_cast<long>(at);
      scan.infoTag = tag;
    }
    at = static_cast<size_t>(last) + 1;
  }
  if (scan.frames.empty() && freeFormatAt >= 0) {
    // No frame says its size: a free-format stream, as far as the scan can tell.
    scan.freeFormat = true;
    scan.firstFrame = freeFormatAt;
    scan.frames.push_back(freeFormat);
  }
  return scan;
}
