// What checking a firmware image against a signed disc's manifest adds on the device: the
// SHA-256 of MIB mebibytes, fed in the 64 KiB pieces the image's pre-flight read gives (the
// read itself was there before). Run under qemu-arm with bench/qemu_insn_count.c's counter,
// the difference between two sizes is the instructions per MiB (see bench/disc_hash.sh).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "trust/signature.h"

namespace {

constexpr size_t kPiece = 65536;
constexpr size_t kMebibyte = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-disc-hash MIB\n");
    return 2;
  }
  const long mebibytes = std::strtol(argv[1], nullptr, 10);
  std::vector<unsigned char> piece(kPiece);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 31 + 7);
  Sha256 hash;
  for (long n = 0; n < mebibytes * static_cast<long>(kMebibyte / kPiece); ++n) {
    piece[0] = static_cast<unsigned char>(n);  // each piece its own bytes
    hash.Add(piece.data(), piece.size());
  }
  uint8_t digest[kSha256Bytes];
  hash.Finish(digest);
  std::fputs(HexLine(digest, sizeof digest).c_str(), stdout);
  return 0;
}
