// The public interface: an untyped handle over MpegDecoder. Every query gives 0 for a null
// decoder.
#include <stdio.h>
#include <cstdio>
#include <new>

#include "mpeg/decoder.h"
#include "mpeg/mpeg.h"

namespace {

MpegDecoder* AsDecoder(void* handle) { return static_cast<MpegDecoder*>(handle); }

}  // namespace

namespace {

MpegDecoder* AllocateDecoder() {
  auto* decoder = new (std::nothrow) MpegDecoder();
  if (decoder == nullptr)
    std::fprintf(stderr, "%s: Unable to allocate new object\n",
                 "void * NewMPEG(char *, long int, long int)");
  return decoder;
}

// OpenStream reports failure only by leaving fileEnd at -1; the decoder is then closed and deleted
// here, so the caller gets either a usable handle or null.
void* Opened(MpegDecoder* decoder) {
  if (decoder->fileEnd != -1) return decoder;
  CloseStream(decoder, 3);
  return nullptr;
}

}  // namespace

// A start or end >= 0 counts milliseconds from the first frame, a negative one is a negated byte
// position; end -1 means the whole file.
void* NewMPEG(const char* path, long start, long end) {
  MpegDecoder* decoder = AllocateDecoder();
  if (decoder == nullptr) return nullptr;
  OpenStream(decoder, path, start, end);
  return Opened(decoder);
}

// The stream reads straight from `data`, so the buffer must outlive the handle.
void* NewMPEGFromMemory(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return nullptr;
  MpegDecoder* decoder = AllocateDecoder();
  if (decoder == nullptr) return nullptr;
  OpenStream(decoder, ::fmemopen(const_cast<uint8_t*>(data), size, "r"), 0, -1);
  return Opened(decoder);
}

// Sizes round up to whole frames, so asking for 1 byte yields a full frame. The caller frees the
// block with FreeSampleBlock.
SampleBlock* DecodeMPEG(int wantBytes, void* decoder) {
  if (decoder == nullptr || wantBytes == 0) return nullptr;
  return ReadSamples(AsDecoder(decoder), wantBytes);
}

// Bit 0 of the flags deletes the decoder too, so the handle is dead afterwards.
void DeleteMPEG(void* decoder) {
  if (decoder != nullptr) CloseStream(AsDecoder(decoder), 3);
}

int MPEGBitrate(void* decoder) { return decoder ? BitrateKbps(AsDecoder(decoder)) : 0; }

int MPEGChannels(void* decoder) {
  if (decoder == nullptr) return 0;
  return AsDecoder(decoder)->mode == 3 ? 1 : 2;
}

int MPEGSampleRate(void* decoder) { return decoder ? SampleRateHz(AsDecoder(decoder)) : 0; }

long MPEGPosition(void* decoder) { return decoder ? AsDecoder(decoder)->filePos : 0; }

long MPEGTimeLeft(void* decoder) {
  if (decoder == nullptr) return 0;
  const MpegDecoder* d = AsDecoder(decoder);
  // Kbit/s over 8 is bytes per millisecond: at 128, 160000 bytes left give 10000 ms.
  return (d->fileEnd - d->filePos) / (BitrateKbps(d) / 8);
}

int MPEGLayer(void* decoder) { return decoder ? AsDecoder(decoder)->layer : 0; }

int MPEGVersion(void* decoder) { return decoder ? AsDecoder(decoder)->lsf + 1 : 0; }
