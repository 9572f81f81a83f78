// Huffman decoding of one channel's big-values and count1 regions into 576 quantized lines.
#pragma once

#include "mpeg/layer3_types.h"

// One code word: walks the tree bit by bit to its leaf value (16 x + y, or the quadruple
// 8 v + 4 w + 2 x + y of the count1 tables).
int32_t DecodeHuffmanCode(const HuffmanTable& table, MainBits& bits);

// Reads from bits.pos up to `end` (a bit position) and always leaves bits.pos at `end`.
void HuffmanDecodeLines(const GranuleInfo& gi, const SfBands& bands, MainBits bits, int32_t end,
                        int32_t values[576]);
