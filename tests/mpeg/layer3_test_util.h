// Helpers of the Layer III tests: a bit writer for hand-made main data and the code words
// of the decoder's own Huffman trees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpeg/layer3_tables.h"

struct BitWriter {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8192, 0);
  int32_t pos = 0;

  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) PutBit((value >> i) & 1);
  }
  void PutBit(uint32_t bit) {
    if (bit) bytes[pos >> 3] |= static_cast<uint8_t>(0x80 >> (pos & 7));
    ++pos;
  }
  void PutCode(const std::string& code) {
    for (char ch : code) PutBit(ch == '1');
  }
};

// The code word of `value` in a table's tree, found by a search of the tree.
inline bool FindCode(const int32_t (*node)[2], int32_t value, std::string& path) {
  if ((*node)[0] == 0) return (*node)[1] == value;
  path.push_back('0');
  if (FindCode(node + (*node)[0], value, path)) return true;
  path.back() = '1';
  if (FindCode(node + (*node)[1], value, path)) return true;
  path.pop_back();
  return false;
}

inline std::string CodeFor(int table, int32_t value) {
  std::string path;
  if (!FindCode(HuffmanTables[table].nodes, value, path)) return "?";
  return path;
}
