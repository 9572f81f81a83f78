// An MPEG audio file as a stream of frames, read the way an encoder wrote it (every version
// including MPEG-2.5 and free format, frame after frame), to set beside what the device's
// decoder makes of the same file.
#pragma once

#include <string>
#include <vector>

// Beyond any prompt (70 minutes at 32 kbit/s): only this much of a file is scanned, and a
// prompt file larger than it is not decoded.
inline constexpr long kScanLimitBytes = 16L << 20;

struct ScannedFrame {
  long offset;
  int version;  // 1, 2, or 25 for MPEG-2.5
  int layer;
  int bitrateKbps;  // 0: free format
  int sampleRate;
  int channels;
  int samples;  // per channel
};

struct MpegScan {
  std::vector<ScannedFrame> frames;  // the longest chain of frames: the stream
  long firstFrame = -1;              // offset of the stream's first frame; -1 when none
  bool freeFormat = false;           // no chain, but a free-format header (frames the same)
  std::string infoTag;  // "Xing", "Info" or "VBRI" when the first frame only carries that tag
};

MpegScan ScanMpeg(const std::string& hostPath);
