// Short-block reordering into frequency order and alias reduction between long subbands.
#pragma once

#include "mpeg/layer3_types.h"

// `out` receives the lines subband-major (18 x subband + k), as the hybrid filterbank reads them.
void ReorderAntialiasLines(const GranuleInfo& gi, const SfBands& bands, const int32_t in[576], int32_t out[576]);
