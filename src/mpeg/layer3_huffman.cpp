#include "mpeg/layer3_huffman.h"

#include <algorithm>

#include "mpeg/layer3_stages.h"
#include "mpeg/layer3_tables.h"

namespace {

// The longest code (19 bits) fits in the 25 bits a 4-byte read leaves after the cursor's bit
// offset.
constexpr int kPeekBytes = 4;

// The tree walked over bits read one at a time, each past the end of the data reading as 0.
int32_t WalkBitByBit(const int32_t (*node)[2], MainBits& bits) {
  while ((*node)[0] != 0) node += bits.Bit() ? (*node)[1] : (*node)[0];
  return (*node)[1];
}

}  // namespace

// Where four bytes lie ahead of the cursor, they are held in one word: the jump table takes the
// walk over its first levels at once, the tree the rest, and the cursor moves once at the leaf.
// The path and the leaf are those of the bit-by-bit walk.
int32_t DecodeHuffmanCode(const HuffmanTable& table, MainBits& bits) {
  const int32_t(*node)[2] = table.nodes;
  const int32_t byte = bits.pos >> 3;
  if (byte < 0 || byte + kPeekBytes > bits.limit) return WalkBitByBit(node, bits);
  const uint8_t* p = bits.bytes + byte;
  uint32_t word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  word <<= bits.pos & 7;
  const uint32_t jump = table.jumps[word >> (32 - kHuffmanJumpBits)];
  node += jump >> 4;
  int32_t used = static_cast<int32_t>(jump & 15);
  word <<= used;
  while ((*node)[0] != 0) {
    node += (word >> 31) ? (*node)[1] : (*node)[0];
    word <<= 1;
    ++used;
  }
  bits.pos += used;
  return (*node)[1];
}

namespace {

constexpr int32_t kMaxMagnitude = 8191;  // last entry of the power table

int32_t Signed(int32_t magnitude, MainBits& bits) {
  if (magnitude == 0) return 0;
  return bits.Bit() ? -magnitude : magnitude;
}

// An escape (linbits up to 13) can reach 8206; the power table stops at 8191.
int32_t Escaped(int32_t value, int32_t max, const HuffmanTable& table, MainBits& bits) {
  if (table.linbits == 0 || value != max) return value;
  return std::min(value + static_cast<int32_t>(bits.Bits(table.linbits)), kMaxMagnitude);
}

void DecodePairs(const HuffmanTable& table, MainBits& bits, int32_t* line, int32_t* stop) {
  if (table.nodeCount == 0) {
    std::fill(line, stop, 0);
    return;
  }
  for (; line < stop; line += 2) {
    int32_t leaf = DecodeHuffmanCode(table, bits);
    int32_t x = Escaped(leaf >> 4, table.xMax, table, bits);
    x = Signed(x, bits);
    int32_t y = Escaped(leaf & 15, table.yMax, table, bits);
    y = Signed(y, bits);
    line[0] = x;
    line[1] = y;
  }
}

struct Regions {
  int32_t region1;  // first line of region 1
  int32_t region2;  // first line of region 2
};

// Region counts of a damaged frame may point past the last band: such bounds fall on line 576.
Regions RegionBounds(const GranuleInfo& gi, const SfBands& bands) {
  if (gi.shortBlocks) return {36, 576};
  int32_t first = std::min(gi.region0Count + 1, 22);
  int32_t second = std::min(gi.region0Count + gi.region1Count + 2, 22);
  return {bands.longStart[first], bands.longStart[second]};
}

// Band starts are even, so every run holds whole pairs.
int32_t DecodeBigValues(const GranuleInfo& gi, const SfBands& bands, MainBits& bits, int32_t* values) {
  // A bigValues above 288 would describe more than 576 lines.
  int32_t bigEnd = std::min(2 * gi.bigValues, 576);
  Regions regions = RegionBounds(gi, bands);
  const int32_t stops[3] = {std::min(regions.region1, bigEnd), std::min(regions.region2, bigEnd), bigEnd};
  int32_t line = 0;
  for (int region = 0; region < 3; ++region) {
    if (stops[region] <= line) continue;
    DecodePairs(HuffmanTables[gi.tableSelect[region]], bits, values + line, values + stops[region]);
    line = stops[region];
  }
  return line;
}

int32_t DecodeCount1(const GranuleInfo& gi, MainBits& bits, int32_t end, int32_t line, int32_t* values) {
  const HuffmanTable& table = HuffmanTables[gi.count1TableSelect ? 33 : 32];
  while (line < 576 && bits.pos < end) {
    int32_t quad = DecodeHuffmanCode(table, bits);
    int32_t four[4];
    for (int k = 0; k < 4; ++k) four[k] = Signed((quad >> (3 - k)) & 1, bits);
    // A quadruple starting at line 574 keeps its first two values only.
    int32_t room = std::min(4, 576 - line);
    std::copy(four, four + room, values + line);
    line += 4;
  }
  return std::min(line, 576);
}

}  // namespace

void HuffmanDecodeLines(const GranuleInfo& gi, const SfBands& bands, MainBits bits, int32_t end,
                        int32_t values[576]) {
  int32_t line = DecodeBigValues(gi, bands, bits, values);
  line = DecodeCount1(gi, bits, end, line, values);
  std::fill(values + line, values + 576, 0);
  bits.pos = end;
}

void HuffmanDecode(MpegDecoder* dec, int ch, int gr, int32_t values[576]) {
  const GranuleInfo& gi = dec->sideInfo.granule[ch][gr];
  HuffmanDecodeLines(gi, StreamBands(dec), ReservoirBits(dec), dec->part2Start + gi.part23Length, values);
}
