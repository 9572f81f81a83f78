// Not built yet: Layer III frames decode to no samples until the Layer III decoder arrives.
#include "mpeg/layer3.h"

void DecodeLayer3(MpegDecoder*) {}
void DecodeLayer3Lsf(MpegDecoder*) {}
