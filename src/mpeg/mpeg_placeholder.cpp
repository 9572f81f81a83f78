// Not built yet: the decoder comes with the decoder work. Until then no MPEG file decodes.
#include "mpeg/mpeg.h"

void* NewMPEG(const char*, long, long) { return nullptr; }
SampleBlock* DecodeMPEG(int, void*) { return nullptr; }
void DeleteMPEG(void*) {}
int MPEGBitrate(void*) { return 0; }
int MPEGChannels(void*) { return 0; }
int MPEGSampleRate(void*) { return 0; }
long MPEGPosition(void*) { return 0; }
long MPEGTimeLeft(void*) { return 0; }
int MPEGLayer(void*) { return 0; }
int MPEGVersion(void*) { return 0; }
