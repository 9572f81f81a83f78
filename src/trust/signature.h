// Ed25519 keys and signatures of disc manifests, and SHA-256 of disc files: libsodium's, in the
// text forms the disc makers' tools write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trust/manifest.h"

inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kSecretKeyBytes = 64;
inline constexpr size_t kSignatureBytes = 64;
// A key or signature file: its bytes in lowercase hex on one line, nothing else.
inline constexpr size_t kLargestKeyText = 2 * kSecretKeyBytes + 2;

using PublicKey = std::vector<uint8_t>;

// libsodium set up once; false when it cannot be (then nothing verifies).
bool CryptoReady();

// The bytes of a hex line ("ab01...\n", the line feed optional); false unless the text is
// exactly `bytes` bytes in hex.
bool ParseHexLine(const std::string& text, size_t bytes, std::vector<uint8_t>* out);
std::string HexLine(const uint8_t* bytes, size_t size);

// True when `signature` (its file's text) is a signature of `manifest` by one of `keys`.
bool ManifestSignedBy(const std::string& manifest, const std::string& signature,
                      const std::vector<PublicKey>& keys);

// SHA-256 of a file read in pieces.
class Sha256 {
 public:
  Sha256();
  void Add(const void* bytes, size_t size);
  void Finish(uint8_t (&digest)[kSha256Bytes]);

 private:
  alignas(64) unsigned char state_[512];  // crypto_hash_sha256_state, opaque here
};
