// Frame reading: opening the stream, synchronising on frame headers, seeking with priming, and
// the decode loop that fills an output block with whole frames.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mpeg/decoder.h"
#include "mpeg/layer3.h"
#include "mpeg/layer3_requantize.h"
#include "mpeg/tables.h"
#include "platform/sys.h"

namespace {

// A header field: stored while unlocked (where `acceptable`), compared once locked.
bool Field(const MpegDecoder* decoder, int& field, int value, bool acceptable) {
  if (decoder->headerLocked) return field == value;
  field = value;
  return acceptable;
}

// The four bytes as a header; the fields of an accepted header are stored.
bool CheckHeader(MpegDecoder* d, const uint8_t h[4]) {
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return false;
  d->protectionBit = h[1] & 1;
  const int layer = 4 - ((h[1] >> 1) & 3);
  if (!Field(d, d->layer, layer, layer != 4)) return false;
  if (!Field(d, d->lsf, 1 - ((h[1] >> 3) & 1), true)) return false;
  d->paddingBit = (h[2] >> 1) & 1;
  const int rateIndex = (h[2] >> 2) & 3;
  if (!Field(d, d->sampleRateIndex, rateIndex, rateIndex != 3)) return false;
  const int bitrateIndex = h[2] >> 4;
  if (!Field(d, d->bitrateIndex, bitrateIndex, bitrateIndex >= 1 && bitrateIndex <= 14)) {
    return false;
  }
  if (!Field(d, d->emphasis, h[3] & 3, true)) return false;
  d->modeExtension = (h[3] >> 4) & 3;
  d->mode = h[3] >> 6;
  return true;
}

// Subband limit and allocation table of Layers I and II, from the bit rate per channel.
void ChooseAllocation(MpegDecoder* d) {
  int perChannel = d->bitrateIndex;
  if (d->stereo) perChannel = d->bitrateIndex == 4 ? 1 : d->bitrateIndex - 4;
  d->allocTable = (perChannel == 1 || perChannel == 2) ? 0 : 1;
  if (d->layer == 1) {
    d->sbLimit = 32;
  } else if (d->layer == 2 && d->lsf) {
    d->sbLimit = 30;
    d->allocTable = 2;
  } else if (d->allocTable == 0) {
    d->sbLimit = d->sampleRateIndex == 2 ? 12 : 8;
  } else {
    const bool narrow = d->sampleRateIndex == 1 || (perChannel >= 3 && perChannel <= 5);
    d->sbLimit = narrow ? 27 : 30;
  }
}

int FrameBytes(const MpegDecoder* d) {
  const int b = BitrateKbps(d);
  const int f = SampleRateHz(d);
  switch (d->layer) {
    case 1: return 4 * (12000 * b / f + (d->sampleRateIndex == 0 ? d->paddingBit : 0));
    case 2: return 144000 * b / f + d->paddingBit;
    default: return 144000 * b / (f << d->lsf) + d->paddingBit;
  }
}

void DeriveFrameValues(MpegDecoder* d) {
  d->stereo = d->mode != 3 ? 1 : 0;
  ChooseAllocation(d);
  if (d->mode == 3) {
    d->jsBound = 0;  // every allocation read once
  } else if (d->mode == 1) {
    d->jsBound = 4 * (d->modeExtension + 1);
  } else {
    d->jsBound = d->sbLimit;
  }
  if (d->jsBound > d->sbLimit) d->jsBound = d->sbLimit;
  d->frameSize = FrameBytes(d);
  if (d->layer == 3) {
    const int sideInfo = d->lsf ? (d->stereo ? 17 : 9) : (d->stereo ? 32 : 17);
    d->mainDataSize = d->frameSize - 4 - (d->protectionBit == 0 ? 2 : 0) - sideInfo;
  }
}

// The first header of a stream is taken only when the frame it announces is followed by a
// header of the same layer, version and sampling frequency, or ends the file: four bytes of
// a tag or of noise that happen to look like a header must not lock the decoder onto a
// stream that is not there. The stream position is left as it was.
bool ConfirmedFirstHeader(MpegDecoder* d) {
  if (d->headerLocked) return true;
  const long next = d->filePos - 4 + FrameBytes(d);
  if (next + 4 > d->fileEnd) return next <= d->fileEnd;
  uint8_t h[4];
  bool confirmed = std::fseek(d->file, next, SEEK_SET) == 0 && std::fread(h, 1, 4, d->file) == 4 &&
                   h[0] == 0xFF && (h[1] & 0xF0) == 0xF0 && 4 - ((h[1] >> 1) & 3) == d->layer &&
                   1 - ((h[1] >> 3) & 1) == d->lsf && ((h[2] >> 2) & 3) == d->sampleRateIndex;
  if (std::fseek(d->file, d->filePos, SEEK_SET) != 0) return false;
  return confirmed;
}

// Byte position of a start or end argument: milliseconds after the first frame (at its bit
// rate) when >= 0, else -bytes. Computed in 64 bits so long streams cannot overflow a 32-bit long;
// where a 64-bit long overflows even that, the position is past any file, as on the device.
long PositionOf(long value, long firstFrame, int kbps) {
  int64_t position = INT64_MAX;
  int64_t product = 0;
  if (value >= 0 && !__builtin_mul_overflow(int64_t{value}, kbps, &product)) {
    position = firstFrame + product / 8;
  } else if (value < 0 && value != LONG_MIN) {
    position = -int64_t{value};
  }
  return position > LONG_MAX ? LONG_MAX : static_cast<long>(position);
}

void DecodeFrame(MpegDecoder* d) {
  switch (d->layer) {
    case 1: DecodeLayer1(d); break;
    case 2: DecodeLayer2(d); break;
    default:
      if (d->lsf) {
        DecodeLayer3Lsf(d);
      } else {
        DecodeLayer3(d);
      }
      break;
  }
}

// The sliding search goes through a window of the file read in one piece: a candidate is
// looked at once the window holds it and the header after its frame, so confirming a first
// header never moves the stream, and each refill moves on by most of a window. Between
// refills the search asks whether its caller still wants the frame.
constexpr size_t kSearchWindow = 8192;
constexpr size_t kLargestFrame = 1729;  // Layer II at 384 kbit/s and 32 kHz, padded
constexpr size_t kLookahead = 4 + kLargestFrame + 4;  // a header, its frame, the next header

bool (*gSearchCancelled)() = nullptr;

bool ConfirmedInWindow(MpegDecoder* d, const uint8_t* window, long base, size_t have) {
  if (d->headerLocked) return true;
  const long next = d->filePos - 4 + FrameBytes(d);
  if (next + 4 > d->fileEnd) return next <= d->fileEnd;
  if (next + 4 > base + static_cast<long>(have)) return false;  // the file ended early
  const uint8_t* h = window + (next - base);
  return h[0] == 0xFF && (h[1] & 0xF0) == 0xF0 && 4 - ((h[1] >> 1) & 3) == d->layer &&
         1 - ((h[1] >> 3) & 1) == d->lsf && ((h[2] >> 2) & 3) == d->sampleRateIndex;
}

// From the byte after the rejected candidate that ends at filePos; on success the stream is
// left just past the header found, as FindFrame leaves it.
bool SearchOnward(MpegDecoder* d) {
  uint8_t window[kSearchWindow];
  long base = d->filePos - 3;
  if (std::fseek(d->file, base, SEEK_SET) != 0) return false;
  size_t have = std::fread(window, 1, sizeof window, d->file);
  bool atEnd = have < sizeof window;
  size_t at = 0;
  for (;;) {
    if (at + kLookahead > have && !atEnd) {
      if (gSearchCancelled != nullptr && gSearchCancelled()) return false;
      std::memmove(window, window + at, have - at);
      base += static_cast<long>(at);
      have -= at;
      at = 0;
      const size_t more = std::fread(window + have, 1, sizeof window - have, d->file);
      atEnd = more < sizeof window - have;
      have += more;
    }
    if (at + 4 > have) {
      d->filePos = base + static_cast<long>(have);
      return false;
    }
    d->filePos = base + static_cast<long>(at) + 4;
    if (CheckHeader(d, window + at) && ConfirmedInWindow(d, window, base, have)) break;
    ++at;
  }
  return std::fseek(d->file, d->filePos, SEEK_SET) == 0;
}

}  // namespace

int SamplesPerFrame(const MpegDecoder* d) { return kSamplesPerFrame[d->lsf][d->layer - 1]; }
int BitrateKbps(const MpegDecoder* d) { return kBitrate[d->lsf][d->layer - 1][d->bitrateIndex]; }
int SampleRateHz(const MpegDecoder* d) { return kSampleRate[d->lsf][d->sampleRateIndex]; }

void ResetDecoder(MpegDecoder* d) {
  // Layer III: clear the bit reservoir and the overlap halves, build the power table once.
  d->reservoirFill = 0;
  d->overlapToggle = 0;
  std::memset(d->overlap, 0, sizeof d->overlap);
  d->reservoirWrite = 0;
  d->reservoirBitPos = 0;
  BuildPowerTable();
}

void OpenStream(MpegDecoder* d, const char* path, long start, long end) {
  FILE* file = path != nullptr ? sys::Fopen(path, "r") : nullptr;
  if (file == nullptr && path != nullptr) std::perror(path);
  OpenStream(d, file, start, end);
}

void OpenStream(MpegDecoder* d, FILE* file, long start, long end) {
  d->synthColumn = 15;
  d->synthHalf = 0;
  std::memset(d->synthV, 0, sizeof d->synthV);
  ResetDecoder(d);
  d->headerLocked = 0;
  d->file = file;
  if (d->file == nullptr) {
  } else if (std::fseek(d->file, 0, SEEK_END) == 0 && (d->fileEnd = std::ftell(d->file)) >= 0 &&
             SeekFrame(d, 0)) {
    d->headerLocked = 1;
    const long first = d->filePos;
    const int kbps = BitrateKbps(d);
    const long from = PositionOf(start, first, kbps);
    if (from == d->filePos || SeekFrame(d, from)) {
      const long limit = end == -1 ? d->fileEnd : PositionOf(end, first, kbps);
      if (limit < d->fileEnd) d->fileEnd = limit;
      if (d->fileEnd < d->filePos) d->filePos = d->fileEnd;
      return;
    }
  }
  d->fileEnd = -1;
  d->filePos = 0;
}

void CloseStream(MpegDecoder* d, int flags) {
  if (d->file != nullptr) {
    std::fclose(d->file);
    d->file = nullptr;
  }
  if (flags & 1) delete d;
}

bool FindFrame(MpegDecoder* d) {
  if (d->filePos + 4 > d->fileEnd) return false;
  // Frames mostly follow each other: a seek to where the stream already is would still cost a
  // system call.
  if (std::ftell(d->file) != d->filePos && std::fseek(d->file, d->filePos, SEEK_SET) != 0)
    return false;
  uint8_t h[4];
  if (std::fread(h, 1, 4, d->file) != 4) return false;
  d->filePos += 4;
  if (!(CheckHeader(d, h) && ConfirmedFirstHeader(d)) && !SearchOnward(d)) return false;
  DeriveFrameValues(d);
  return true;
}

void SetMPEGSearchCancel(bool (*cancelled)()) { gSearchCancelled = cancelled; }

// Finds the frame that holds byte `target`, then decodes up to six frames before it and drops
// their samples, so the histories hold what a decode from the start would have left there.
bool SeekFrame(MpegDecoder* d, long target) {
  constexpr int kPrimingFrames = 6;
  long history[kPrimingFrames];
  for (long& entry : history) entry = -1;
  d->filePos = target > 4096 ? target - 4096 : 0;
  long header = 0;
  for (;;) {
    if (!FindFrame(d)) return false;
    header = d->filePos - 4;
    if (header + d->frameSize > target) break;
    std::memmove(history, history + 1, sizeof history - sizeof history[0]);
    history[kPrimingFrames - 1] = header;
    d->filePos = header + d->frameSize;
  }
  for (long entry : history) {
    if (entry == -1) continue;
    d->filePos = entry;
    FreeSampleBlock(ReadSamples(d, 1));
  }
  d->filePos = header;
  return true;
}

SampleBlock* ReadSamples(MpegDecoder* d, int wantBytes) {
  d->outBlock = nullptr;
  // A negative request asks for nothing; read as unsigned it would size a block of gigabytes.
  if (wantBytes <= 0) return nullptr;
  const int bytesPerFrame = SamplesPerFrame(d) * 2 * (d->mode == 3 ? 1 : 2);
  int64_t frames = (int64_t{wantBytes} + bytesPerFrame - 1) / bytesPerFrame;
  if (frames * bytesPerFrame > INT32_MAX) frames = INT32_MAX / bytesPerFrame;
  const int32_t reserved = static_cast<int32_t>(frames * bytesPerFrame);
  d->outBlock = NewSampleBlock(reserved);
  if (d->outBlock == nullptr) return nullptr;
  d->outIndex = 2;

  int64_t decoded = 0;
  while (decoded < frames && FindFrame(d)) {
    const int body = d->frameSize - 4;
    if (d->filePos + body > d->fileEnd ||
        std::fread(d->frameData, 1, static_cast<size_t>(body), d->file) != static_cast<size_t>(body)) {
      d->filePos -= 4;
      break;
    }
    d->bitPos = d->protectionBit == 0 ? 16 : 0;  // the CRC is skipped, not checked
    DecodeFrame(d);
    d->filePos += body;
    ++decoded;
  }

  if (decoded == 0) {
    FreeSampleBlock(d->outBlock);
    d->outBlock = nullptr;
    return nullptr;
  }
  // A frame may write less than it reserved (a single-channel frame in a block sized for two,
  // a Layer III frame without its main data): the block ends with the last sample written.
  // A block emptied by the room check stays empty.
  if (d->outBlock->length != 0) d->outBlock->length = 2 * d->outIndex - 4;
  if (d->outBlock->length < reserved) {
    auto* shrunk = static_cast<SampleBlock*>(
        std::realloc(d->outBlock, 4 + static_cast<size_t>(d->outBlock->length)));
    if (shrunk != nullptr) d->outBlock = shrunk;
  }
  return d->outBlock;
}
