// The MPEG audio decoder's public interface: an untyped handle and plain functions, used by
// the message player and by mpeg-decode. Every query gives 0 for a null decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/sample_block.h"

// A decoder over [start, end) of the file (milliseconds when >= 0, -bytes when < 0; end -1
// is the whole file), positioned on its first frame; null when the file cannot be opened
// or holds no frame.
void* NewMPEG(const char* path, long start, long end);
// Whole frames, at least wantBytes of samples when the stream has them; null at the end.
// The same over a whole file held in memory (borrowed: it must outlive the decoder).
void* NewMPEGFromMemory(const uint8_t* data, size_t size);
SampleBlock* DecodeMPEG(int wantBytes, void* decoder);
void DeleteMPEG(void* decoder);

int MPEGBitrate(void* decoder);     // kbit/s
int MPEGChannels(void* decoder);    // 1 or 2
int MPEGSampleRate(void* decoder);  // Hz
long MPEGPosition(void* decoder);   // byte position in the file
long MPEGTimeLeft(void* decoder);   // milliseconds
int MPEGLayer(void* decoder);       // 1, 2 or 3
int MPEGVersion(void* decoder);     // 1 for MPEG-1, 2 for MPEG-2 half rates

// Asked while the search for a frame runs through bytes that are not frames: when it says
// yes, the search gives up as at the end of the file (the message player stops a search
// for a message that was flushed). Null (the default) never gives up.
void SetMPEGSearchCancel(bool (*cancelled)());
