/*
 * Checks a manifest's signature against a list of keys, turns binary values into hex lines and
 * back, and hashes data piece by piece. ManifestSignedBy needs CryptoReady first, then has
 * ParseHexLine decode the signature text and tries the keys in turn until one fits. Sha256 works
 * apart from that: construct, Add the pieces in order, Finish.
 */
#include "trust/signature.h"

#include <sodium.h>

#include <cstring>

static_assert(sizeof(crypto_hash_sha256_state) <= 512, "room for the hash state");
static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeyBytes, "Ed25519 public key size");
static_assert(crypto_sign_SECRETKEYBYTES == kSecretKeyBytes, "Ed25519 secret key size");
static_assert(crypto_sign_BYTES == kSignatureBytes, "Ed25519 signature size");
static_assert(crypto_hash_sha256_BYTES == kSha256Bytes, "SHA-256 size");

namespace {

crypto_hash_sha256_state* State(unsigned char* storage) {
  return reinterpret_cast<crypto_hash_sha256_state*>(storage);
}

}  // namespace

bool CryptoReady() {
  static const bool ready = sodium_init() >= 0;  // thread-safe, and idempotent in libsodium
  return ready;
}

bool ParseHexLine(const std::string& text, size_t bytes, std::vector<uint8_t>* out) {
  std::string hex = text;
  if (!hex.empty() && hex.back() == '\n') hex.pop_back();
  if (hex.size() != 2 * bytes) return false;
  out->assign(bytes, 0);
  size_t got = 0;
  const char* end = nullptr;
  if (sodium_hex2bin(out->data(), bytes, hex.data(), hex.size(), nullptr, &got, &end) != 0)
    return false;
  // Given an end pointer, sodium_hex2bin can return 0 although it stopped at a character that is
  // no hex digit, so a stop part way has to be caught here.
  return got == bytes && end == hex.data() + hex.size();
}

std::string HexLine(const uint8_t* bytes, size_t size) {
  // sodium_bin2hex ends the digits with a NUL, whose place the line feed then takes: 32 bytes give
  // 65 characters.
  std::string hex(2 * size + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.back() = '\n';
  return hex;
}

bool ManifestSignedBy(const std::string& manifest, const std::string& signature,
                      const std::vector<PublicKey>& keys) {
  std::vector<uint8_t> sig;
  if (!CryptoReady() || !ParseHexLine(signature, kSignatureBytes, &sig)) return false;
  for (const PublicKey& key : keys) {
    // The verifier reads 32 bytes from the key whatever the vector's length.
    if (key.size() != kPublicKeyBytes) continue;
    if (crypto_sign_verify_detached(sig.data(), reinterpret_cast<const uint8_t*>(manifest.data()),
                                    manifest.size(), key.data()) == 0)
      return true;
  }
  return false;
}

Sha256::Sha256() {
  CryptoReady();
  crypto_hash_sha256_init(State(state_));
}

void Sha256::Add(const void* bytes, size_t size) {
  crypto_hash_sha256_update(State(state_), static_cast<const unsigned char*>(bytes), size);
}

// Ends the hash state, which only the constructor sets up: another digest takes a new object.
void Sha256::Finish(uint8_t (&digest)[kSha256Bytes]) {
  crypto_hash_sha256_final(State(state_), digest);
}
