// What checking a signed disc adds on the device: the SHA-256 of MIB mebibytes, fed in the
// 64 KiB pieces the image's pre-flight read gives (the read itself was there before), and with
// "verify" one Ed25519 check of a manifest's signature (once a run). "blocks" does what an
// image costs now, on every device: each 64 KiB block hashed on its own in the pre-flight
// read, and hashed again and compared in the buffer that is written. Run under qemu-arm with
// bench/qemu_insn_count.c's counter, differences between runs give the figures
// (bench/disc_hash.sh).
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trust/signature.h"

namespace {

constexpr size_t kPiece = 65536;
constexpr size_t kMebibyte = 1 << 20;
constexpr size_t kManifestBytes = 100000;  // a manifest of some thousand files

// Signs a manifest-sized text with a fixed key; with `verify` also checks the signature.
bool SignAndMaybeVerify(bool verify) {
  uint8_t seed[crypto_sign_SEEDBYTES] = {1};
  PublicKey publicKey(kPublicKeyBytes);
  uint8_t secretKey[kSecretKeyBytes], signature[kSignatureBytes];
  crypto_sign_seed_keypair(publicKey.data(), secretKey, seed);
  const std::string manifest(kManifestBytes, 'm');
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const uint8_t*>(manifest.data()),
                       manifest.size(), secretKey);
  return !verify || ManifestSignedBy(manifest, HexLine(signature, sizeof signature), {publicKey});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 ||
      (argc == 3 && std::strcmp(argv[2], "verify") != 0 && std::strcmp(argv[2], "sign") != 0 &&
       std::strcmp(argv[2], "blocks") != 0)) {
    std::fprintf(stderr, "usage: bench-disc-hash MIB [sign|verify|blocks]\n");
    return 2;
  }
  const bool blocks = argc == 3 && std::strcmp(argv[2], "blocks") == 0;
  if (!CryptoReady()) return 1;
  if (argc == 3 && !blocks && !SignAndMaybeVerify(std::strcmp(argv[2], "verify") == 0)) return 1;
  const long mebibytes = std::strtol(argv[1], nullptr, 10);
  std::vector<unsigned char> piece(kPiece);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 31 + 7);
  Sha256 hash;
  const long pieces = mebibytes * static_cast<long>(kMebibyte / kPiece);
  std::vector<uint8_t> kept(static_cast<size_t>(pieces) * kSha256Bytes);
  int differ = 0;
  for (int pass = 0; pass < (blocks ? 2 : 1); ++pass)
    for (long n = 0; n < pieces; ++n) {
      piece[0] = static_cast<unsigned char>(n);  // each piece its own bytes
      if (!blocks) {
        hash.Add(piece.data(), piece.size());
        continue;
      }
      Sha256 block;
      block.Add(piece.data(), piece.size());
      uint8_t digest[kSha256Bytes];
      block.Finish(digest);
      uint8_t* at = kept.data() + n * kSha256Bytes;
      if (pass == 0)
        std::memcpy(at, digest, kSha256Bytes);
      else
        differ += std::memcmp(at, digest, kSha256Bytes) != 0;
    }
  if (differ != 0) return 1;
  uint8_t digest[kSha256Bytes];
  hash.Finish(digest);
  std::fputs(HexLine(digest, sizeof digest).c_str(), stdout);
  return 0;
}
