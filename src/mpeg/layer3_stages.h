// The Layer III stages as the frame decoder calls them, on the decoder object: each reads its
// records from the decoder and runs the stage of the same file.
#pragma once

#include "mpeg/decoder.h"
#include "mpeg/layer3_stereo.h"

// Side information (layer3_sideinfo.cpp): 1 when read, 0 when a granule record is invalid.
int ReadSideInfo(MpegDecoder* dec);
int ReadSideInfoLsf(MpegDecoder* dec);
int SideInfoBytes(const MpegDecoder* dec);

// Bit reservoir (layer3_reservoir.cpp).
uint32_t GetMainBits(MpegDecoder* dec, int n);
MainBits ReservoirBits(MpegDecoder* dec);
void AppendMainData(MpegDecoder* dec);
// Aligns the cursor and accounts for the frame's main data; returns skip, the bytes from the
// cursor to where this frame's main data begins (negative: not available).
int32_t AlignReservoir(MpegDecoder* dec);

void ReadScaleFactors(MpegDecoder* dec, int ch, int gr);
void ReadScaleFactorsLsf(MpegDecoder* dec, int ch);
void HuffmanDecode(MpegDecoder* dec, int ch, int gr, int32_t values[576]);
void Requantize(MpegDecoder* dec, int ch, int gr, const int32_t quantized[576], Q24 out[576]);
void StereoProcess(MpegDecoder* dec, int gr, Q24 spectrum[2][576], StereoWork& work);
void ReorderAntialias(MpegDecoder* dec, int ch, int gr, const Q24 in[576], Q24 out[576]);
void HybridFilterbank(MpegDecoder* dec, int ch, int gr, Q24 in[576], Q24 out[576]);

const SfBands& StreamBands(const MpegDecoder* dec);
