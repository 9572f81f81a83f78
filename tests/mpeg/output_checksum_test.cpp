// The decoder's exact output, held as checksums: every stream of the vectors folder decoded
// through the public interface as mpeg-decode and the message player call it
// (DecodeMPEG(512, ...) until null). A faster filterbank, Huffman decoder or transform must give
// these streams bit for bit; a change that moves one sample or one block boundary fails here.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

// samples counts 16-bit values over both channels: 49 stereo frames of 1152 give 112896.
struct Expected {
  size_t blocks;
  size_t samples;
  uint64_t checksum;
};

// FNV-1a over each block's length (4 bytes, little-endian) followed by its samples (16-bit
// little-endian): block boundaries count as much as the samples.
uint64_t Checksum(const Decoded& decoded) {
  constexpr uint64_t kOffsetBasis = 14695981039346656037ull;
  constexpr uint64_t kPrime = 1099511628211ull;
  // A stream without a block keeps this start value, 0xcbf29ce484222325 in hexadecimal, which is
  // why the rows with 0 blocks below show it.
  uint64_t hash = kOffsetBasis;
  auto add = [&hash](uint32_t value, int bytes) {
    // Takes the low byte first by shifting, so the checksum doesn't depend on the host's byte
    // order: 0x1234 adds 0x34, then 0x12. The product wraps modulo 2^64, as the hash intends.
    for (int i = 0; i < bytes; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xff)) * kPrime;
  };
  // Runs on across the blocks, since pcm holds their samples end to end. The lengths must add up
  // to the size of pcm in bytes, which DecodeFile sees to by filling both from the same blocks.
  size_t next = 0;
  for (int32_t length : decoded.blockBytes) {
    // With the length in the hash, the same samples cut into other blocks give another checksum.
    add(static_cast<uint32_t>(length), 4);
    for (int32_t i = 0; i < length / 2; ++i) add(static_cast<uint16_t>(decoded.pcm[next++]), 2);
  }
  return hash;
}

// Taken from the decoder before any change to its speed.
const std::map<std::string, Expected>& ExpectedOutputs() {
  // Built once, on the first call. Rows with the same checksum, such as ILL2_dual.bit and
  // ILL2_wrongcrc.bit, have to decode to identical output. If a name were entered twice, the map
  // would keep the first row and drop the second without a message, so a changed value must
  // replace its row.
  static const std::map<std::string, Expected> outputs = {
      {"ILL2_center2.bit", {1, 2304, 0xf27670b03edf91ab}},
      {"ILL2_dual.bit", {1, 2304, 0xf27670b03edf91ab}},
      {"ILL2_dynx22.bit", {1, 2304, 0x9db547ec3a68ab68}},
      {"ILL2_dynx31.bit", {1, 2304, 0x9496c123ad93ecbd}},
      {"ILL2_dynx32.bit", {1, 2304, 0x38fedff79433280a}},
      {"ILL2_ext_switching.bit", {9, 20736, 0x8f25d258899f1a37}},
      {"ILL2_layer1.bit", {3, 2304, 0x8bd5aba8afbc06ae}},
      {"ILL2_layer3.bit", {10, 23040, 0xa7ecb84247cfdb21}},
      {"ILL2_mono.bit", {1, 1152, 0xe0e80dc5582be5fd}},
      {"ILL2_multilingual.bit", {1, 2304, 0xf44842c7cda432e3}},
      {"ILL2_overalloc1.bit", {1, 2304, 0xfe0023c577dc0db}},
      {"ILL2_overalloc2.bit", {0, 0, 0xcbf29ce484222325}},
      {"ILL2_prediction.bit", {1, 2304, 0x4574dd480106200f}},
      {"ILL2_samples.bit", {1, 2304, 0xf27670b03edf91ab}},
      {"ILL2_scf63.bit", {1, 2304, 0xf27670b03edf91ab}},
      {"ILL2_tca21.bit", {1, 2304, 0xbc221ecedd4eddc9}},
      {"ILL2_tca30.bit", {1, 2304, 0xbc221ecedd4eddc9}},
      {"ILL2_tca30_PC.bit", {1, 2304, 0xdaed5d436f7252b7}},
      {"ILL2_tca31_PC.bit", {1, 2304, 0x362c43c13414568c}},
      {"ILL2_tca31_mtx0.bit", {1, 2304, 0x5ac39c12b27dd28d}},
      {"ILL2_tca31_mtx2.bit", {1, 2304, 0xd37c428dec292aa9}},
      {"ILL2_tca32_PC.bit", {1, 2304, 0xa5ff95b36c0d6eb8}},
      {"ILL2_wrongcrc.bit", {1, 2304, 0xf27670b03edf91ab}},
      {"ILL4_ext_id1.bit", {1, 2304, 0xf27670b03edf91ab}},
      {"ILL4_sync.bit", {1, 2304, 0xc5fcd3921b867b87}},
      {"ILL4_wrong_length1.bit", {1, 2304, 0x7e2d3c432e8db2d8}},
      {"ILL4_wrong_length2.bit", {1, 2304, 0x48924a72953f111f}},
      {"ILL4_wrongcrc.bit", {1, 2304, 0xc5fcd3921b867b87}},
      {"M2L3_noise.bit", {386, 444672, 0xa254f3f109f9c892}},
      {"l1-fl1.bit", {49, 37632, 0x6a35ca78fd6e82c0}},
      {"l1-fl2.bit", {49, 37632, 0x438753529f94119e}},
      {"l1-fl3.bit", {49, 37632, 0x46422eb26f6162b6}},
      {"l1-fl4.bit", {49, 18816, 0x8470cc347ee75344}},
      {"l1-fl5.bit", {49, 37632, 0xf341339e8c74d9eb}},
      {"l1-fl6.bit", {49, 37632, 0x99a8d19009e8e9c9}},
      {"l1-fl7.bit", {63, 48384, 0xb67a9d9269679d47}},
      {"l2-fl10.bit", {49, 112896, 0xedc6501b494deda}},
      {"l2-fl11.bit", {49, 112896, 0x4f3cab963650b81b}},
      {"l2-fl12.bit", {49, 112896, 0x4016b321f33eb4bb}},
      {"l2-fl13.bit", {49, 56448, 0x5e761fbb3e395ed4}},
      {"l2-fl14.bit", {16, 36864, 0x7c1ee1e331684e96}},
      {"l2-fl15.bit", {16, 36864, 0x919f4ce305e07989}},
      {"l2-test32.bit", {63, 145152, 0x90719f414e7725b2}},
      {"l3-compl.bit", {216, 248832, 0xad0edddc1e370402}},
      {"l3-he_44khz.bit", {30, 34560, 0x1f8815807681abaa}},
      {"l3-he_free.bit", {0, 0, 0xcbf29ce484222325}},
      {"l3-he_mode.bit", {128, 260352, 0x814aa16733552baa}},
      {"l3-hecommon.bit", {27, 62208, 0xade6ff0e9133a97f}},
      {"l3-si.bit", {118, 135936, 0xebd374d03ea344f}},
      {"l3-si_huff.bit", {75, 86400, 0x1ce8ef998ed6d3fd}},
      {"l3-sin1k0db.bit", {317, 725760, 0x26a4eca7c75fba2b}},
      {"l3-test46.bit", {250, 288000, 0xbf84dbca4f8cc3f0}},
  };
  return outputs;
}

// A folder that can't be opened gives an empty set. The set also sorts the names, so streams are
// decoded and failures listed in the same order on each run, whatever order the file system
// returns.
std::set<std::string> StreamsIn(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* folder = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      // The entry belongs to the open folder and may be overwritten by the next readdir, so the
      // name is copied.
      const std::string name = entry->d_name;
      // The size check comes first, as the subtraction would wrap for a name shorter than four
      // characters. It also leaves out a file called just ".bit".
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bit") == 0) names.insert(name);
    }
    ::closedir(folder);
  }
  return names;
}

TEST(DecoderOutput, EveryStreamOfTheVectorsFolderHasItsChecksum) {
  const std::string dir = VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  const std::set<std::string> streams = StreamsIn(dir);
  EXPECT_FALSE(streams.empty());
  // The names are compared in both directions: a new stream needs a row in the table, and a row
  // needs its stream. The decoding test below walks the folder alone, so a deleted stream would go
  // unnoticed there.
  for (const std::string& name : streams) {
    EXPECT_TRUE(ExpectedOutputs().count(name)) << name << " has no checksum";
  }
  for (const auto& [name, expected] : ExpectedOutputs()) {
    EXPECT_TRUE(streams.count(name)) << name << " is missing from " << dir;
  }
}

TEST(DecoderOutput, EveryStreamDecodesBitForBitAsBefore) {
  const std::string dir = VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  for (const std::string& name : StreamsIn(dir)) {
    // The default range covers the whole stream and the default request is 512 bytes. Another
    // request size could move the block boundaries and with them the checksums.
    const Decoded decoded = DecodeFile(dir + "/" + name);
    const Expected actual{decoded.blockBytes.size(), decoded.pcm.size(), Checksum(decoded)};
    const auto found = ExpectedOutputs().find(name);
    if (found == ExpectedOutputs().end()) {
      // The message gives the blocks, samples and checksum in the order of a table row, so a new
      // stream's row can be filled in from it once its output is known to be right.
      ADD_FAILURE() << "no checksum for " << name << ": " << actual.blocks << ", " << actual.samples
                    << ", 0x" << std::hex << actual.checksum;
      // Without a row there is nothing to compare, and found must not be dereferenced.
      continue;
    }
    const Expected& expected = found->second;
    // The counts are checked apart from the checksum to show the kind of change: equal counts with
    // another checksum mean different sample values or block lengths, while another block count
    // points to the framing. These checks don't end the test, so one run reports each stream that
    // differs.
    EXPECT_EQ(actual.blocks, expected.blocks) << name;
    EXPECT_EQ(actual.samples, expected.samples) << name;
    EXPECT_EQ(actual.checksum, expected.checksum) << name << ": 0x" << std::hex << actual.checksum;
  }
}

}  // namespace
}  // namespace mpegtest
