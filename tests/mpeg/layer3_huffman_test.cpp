// Huffman trees against the standard's code lists, and the region, escape, sign and count1
// rules of the decoder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "layer3_test_util.h"
#include "mpeg/layer3_huffman.h"

namespace {

const SfBands& Bands44() { return SfBandTable[0][0]; }

TEST(Layer3Huffman, EveryCodeOfTheStandardDecodesToItsValue) {
  std::ifstream file(std::string(UPDATER_TABLES_DIR) + "/layer3-huffman.txt");
  if (!file) GTEST_SKIP() << "tables missing: " << UPDATER_TABLES_DIR;
  std::string line;
  int codes = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    int table;
    in >> table;
    int32_t value;
    if (table >= 32) {
      int v, w, x, y;
      in >> v >> w >> x >> y;
      value = 8 * v + 4 * w + 2 * x + y;
    } else {
      int x, y;
      in >> x >> y;
      value = 16 * x + y;
    }
    int length;
    std::string code;
    in >> length >> code;
    // Tables 16 and 24 stand for their whole families.
    int last = table == 16 ? 23 : table == 24 ? 31 : table;
    for (int t = table; t <= last; ++t) {
      BitWriter w;
      w.PutCode(code);
      int32_t pos = 0;
      MainBits bits{w.bytes.data(), 8192, pos};
      ASSERT_EQ(DecodeHuffmanCode(HuffmanTables[t], bits), value) << "table " << t << " code " << code;
      ASSERT_EQ(pos, length) << "table " << t << " code " << code;
    }
    ++codes;
  }
  EXPECT_GT(codes, 0) << "no codes read";
}

TEST(Layer3Huffman, TableDescriptors) {
  const int linbits[34] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2,
                           3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13, 0, 0};
  for (int t = 0; t < 34; ++t) {
    EXPECT_EQ(HuffmanTables[t].number, t);
    EXPECT_EQ(HuffmanTables[t].linbits, linbits[t]) << t;
  }
  for (int t : {0, 4, 14}) {
    EXPECT_EQ(HuffmanTables[t].nodeCount, 0);
    EXPECT_EQ(HuffmanTables[t].xMax, -1);
  }
  EXPECT_EQ(HuffmanTables[1].xMax, 1);
  EXPECT_EQ(HuffmanTables[13].xMax, 15);
  EXPECT_EQ(HuffmanTables[23].yMax, 15);
  EXPECT_EQ(HuffmanTables[17].nodes, HuffmanTables[16].nodes);
  EXPECT_EQ(HuffmanTables[31].nodes, HuffmanTables[24].nodes);
}

GranuleInfo LongGranule(int bigValues, int t0, int t1, int t2, int r0, int r1) {
  GranuleInfo gi{};
  gi.bigValues = bigValues;
  gi.tableSelect[0] = t0;
  gi.tableSelect[1] = t1;
  gi.tableSelect[2] = t2;
  gi.region0Count = r0;
  gi.region1Count = r1;
  return gi;
}

struct Decoded {
  int32_t values[576 + 8];
  int32_t pos;
};

// Decodes w's bits from 0 to `end` (the writer's position when -1); guards after line 575.
Decoded Decode(const GranuleInfo& gi, const BitWriter& w, int32_t end = -1) {
  Decoded d;
  for (int32_t& v : d.values) v = 0x5a5a5a5a;
  d.pos = 0;
  HuffmanDecodeLines(gi, Bands44(), MainBits{w.bytes.data(), 8192, d.pos}, end < 0 ? w.pos : end, d.values);
  return d;
}

TEST(Layer3Huffman, EmptyGranuleIsSilentAndEndsAtItsEnd) {
  BitWriter w;
  Decoded d = Decode(LongGranule(0, 1, 1, 1, 0, 0), w, 0);
  for (int i = 0; i < 576; ++i) ASSERT_EQ(d.values[i], 0) << i;
  EXPECT_EQ(d.pos, 0);
  d = Decode(LongGranule(0, 1, 1, 1, 0, 0), w, 300);  // cursor set to the end whatever was read
  EXPECT_EQ(d.pos, 300);
}

TEST(Layer3Huffman, RegionsWithoutCodesReadNothing) {
  // 44.1 kHz: region 1 starts at band 1 (line 4), region 2 at band 2 (line 8).
  for (int empty : {0, 4, 14}) {
    BitWriter w;
    w.PutCode(CodeFor(1, 0x11));  // region 1, table 1: (1, 1)
    w.Put(0b01, 2);               // signs: +1, -1
    w.PutCode(CodeFor(1, 0x10));  // (1, 0)
    w.Put(1, 1);
    w.PutCode(CodeFor(2, 0x02));  // region 2, table 2: (0, 2)
    w.Put(0, 1);
    Decoded d = Decode(LongGranule(5, empty, 1, 2, 0, 0), w);
    const int32_t expected[12] = {0, 0, 0, 0, 1, -1, -1, 0, 0, 2, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(d.values[i], expected[i]) << "table " << empty << " line " << i;
    EXPECT_EQ(d.pos, w.pos);
  }
}

TEST(Layer3Huffman, EscapesAndSigns) {
  struct Case {
    int table;
    int32_t leaf;
    uint32_t xExt, yExt;
    uint32_t xSign, ySign;
    int32_t x, y;
  };
  const Case cases[] = {
      {16, 0xF0, 1, 0, 1, 0, -16, 0},          // one extension bit, negative
      {23, 0xF0, 8000, 0, 0, 0, 8015, 0},      // thirteen extension bits
      {23, 0xFF, 100, 8190, 0, 1, 115, -8191},  // both extended, each before its own sign
      {24, 0x0F, 0, 3, 0, 0, 0, 18},
      {15, 0xF3, 0, 0, 1, 1, -15, -3},         // no linbits: 15 is a plain value
  };
  for (const Case& c : cases) {
    BitWriter w;
    const HuffmanTable& t = HuffmanTables[c.table];
    w.PutCode(CodeFor(c.table, c.leaf));
    int32_t x = c.leaf >> 4, y = c.leaf & 15;
    if (t.linbits && x == 15) w.Put(c.xExt, t.linbits);
    if (x) w.Put(c.xSign, 1);
    if (t.linbits && y == 15) w.Put(c.yExt, t.linbits);
    if (y) w.Put(c.ySign, 1);
    Decoded d = Decode(LongGranule(1, c.table, c.table, c.table, 8, 4), w);
    EXPECT_EQ(d.values[0], c.x) << "table " << c.table;
    EXPECT_EQ(d.values[1], c.y) << "table " << c.table;
    EXPECT_EQ(d.values[2], 0);
  }
}

TEST(Layer3Huffman, MagnitudesStopAtThePowerTable) {
  BitWriter w;
  w.PutCode(CodeFor(23, 0xFF));
  w.Put(8191, 13);  // 15 + 8191 = 8206
  w.Put(1, 1);
  w.Put(8000, 13);
  w.Put(0, 1);
  Decoded d = Decode(LongGranule(1, 23, 23, 23, 8, 4), w);
  EXPECT_EQ(d.values[0], -8191);
  EXPECT_EQ(d.values[1], 8015);
}

TEST(Layer3Huffman, Count1Quadruples) {
  BitWriter w;
  w.PutCode(CodeFor(33, 15));  // table B: 0000 is (1, 1, 1, 1)
  EXPECT_EQ(CodeFor(33, 15), "0000");
  w.Put(0b0101, 4);
  w.PutCode(CodeFor(32, 0b0010));  // table A: only x set
  w.Put(1, 1);
  GranuleInfo gi = LongGranule(0, 0, 0, 0, 0, 0);
  gi.count1TableSelect = 1;
  Decoded d = Decode(gi, w, 8);  // only the first quadruple starts before `end`
  const int32_t first[4] = {1, -1, 1, -1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.values[i], first[i]);
  for (int i = 4; i < 576; ++i) ASSERT_EQ(d.values[i], 0) << i;
  EXPECT_EQ(d.pos, 8);

  // A quadruple may start just before the end and read beyond it: its values stay.
  gi.count1TableSelect = 0;
  BitWriter a;
  a.PutCode(CodeFor(32, 0b1001));
  a.Put(0b10, 2);
  d = Decode(gi, a, 1);
  EXPECT_EQ(d.values[0], -1);
  EXPECT_EQ(d.values[3], 1);
  EXPECT_EQ(d.pos, 1);
}

TEST(Layer3Huffman, Count1StopsAtLine576) {
  // bigValues 286 leaves lines 572..575 for exactly one quadruple.
  BitWriter w;
  GranuleInfo gi = LongGranule(286, 0, 0, 0, 0, 0);
  gi.count1TableSelect = 1;
  for (int q = 0; q < 3; ++q) {
    w.PutCode(CodeFor(33, 0b1000));
    w.Put(0, 1);
  }
  Decoded d = Decode(gi, w);
  EXPECT_EQ(d.values[572], 1);
  EXPECT_EQ(d.values[575], 0);
  EXPECT_EQ(d.values[576], 0x5a5a5a5a);
  EXPECT_EQ(d.pos, w.pos);  // bits remained, the cursor still ends at `end`

  // bigValues 287: the quadruple at 574 keeps two of its values; nothing lands beyond 575.
  BitWriter odd;
  odd.PutCode(CodeFor(33, 15));
  odd.Put(0b1111, 4);
  gi.bigValues = 287;
  d = Decode(gi, odd);
  EXPECT_EQ(d.values[574], -1);
  EXPECT_EQ(d.values[575], -1);
  for (int i = 576; i < 584; ++i) EXPECT_EQ(d.values[i], 0x5a5a5a5a) << i;
}

TEST(Layer3Huffman, DamagedCountsStayInsideTheGranule) {
  struct Case {
    int bigValues, r0, r1;
  };
  const Case cases[] = {{511, 15, 7}, {300, 0, 0}, {288, 15, 7}, {100, 20, 7}};
  for (const Case& c : cases) {
    BitWriter w;
    for (int i = 0; i < 8192 * 8 / 2; ++i) w.PutBit(i & 1);  // any bits
    GranuleInfo gi = LongGranule(c.bigValues, 1, 15, 24, c.r0, c.r1);
    Decoded d = Decode(gi, w, 4000);
    for (int i = 576; i < 584; ++i) EXPECT_EQ(d.values[i], 0x5a5a5a5a) << i;
    EXPECT_EQ(d.pos, 4000);
  }
}

TEST(Layer3Huffman, ShortBlocksSwitchTablesAtLine36) {
  BitWriter w;
  for (int i = 0; i < 18; ++i) w.PutCode(CodeFor(1, 0x00));  // lines 0..35, table 1
  w.PutCode(CodeFor(2, 0x20));                              // line 36, table 2
  w.Put(0, 1);
  GranuleInfo gi = LongGranule(19, 1, 2, 3, 2, 1);  // region counts are ignored
  gi.shortBlocks = 1;
  gi.windowSwitching = 1;
  gi.blockType = 2;
  Decoded d = Decode(gi, w);
  EXPECT_EQ(d.values[36], 2);
  EXPECT_EQ(d.pos, w.pos);
}

TEST(Layer3Huffman, ReadsPastTheReservoirGiveZeroBits) {
  std::vector<uint8_t> ones(16, 0xFF);
  int32_t pos = 120;
  MainBits bits{ones.data(), 16, pos};
  EXPECT_EQ(bits.Bits(16), 0xFF00u);
  EXPECT_EQ(pos, 136);
}

}  // namespace
