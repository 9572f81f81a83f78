// Layer III frame decoders: called once per Layer III frame after the frame has been read.
#pragma once

struct MpegDecoder;

void DecodeLayer3(MpegDecoder* decoder);     // MPEG-1: two granules
void DecodeLayer3Lsf(MpegDecoder* decoder);  // MPEG-2 half sample rates: one granule
