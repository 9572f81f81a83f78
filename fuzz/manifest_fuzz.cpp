// Fuzz target of what a device that holds keys reads first from a disc: the manifest and its
// signature file. Checked beside the sanitizers: a manifest that parses is in its one canonical
// spelling (its entries written back, under the header of its format, give the very same
// bytes), each of its paths is found and, in the present format, each file of more than one
// flash block carries one hash a block;
// the signature reader accepts no signature of these bytes made without the key, and does
// accept the key's own; a hex line read back is written as it was given, in lowercase.
#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "trust/manifest.h"
#include "trust/signature.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A key pair from a fixed seed: the same every run, so findings replay.
struct FuzzKey {
  FuzzKey() {
    Check(CryptoReady());
    uint8_t seed[crypto_sign_SEEDBYTES] = {7};
    publicKey.resize(kPublicKeyBytes);
    crypto_sign_seed_keypair(publicKey.data(), secretKey, seed);
  }
  PublicKey publicKey;
  uint8_t secretKey[kSecretKeyBytes];
};

void CheckManifest(const std::string& text) {
  DiscManifest manifest;
  std::string why;
  if (!manifest.Parse(text, &why)) {
    Check(!why.empty());
    return;
  }
  Check(manifest.Version() == 1 || manifest.Version() == 2);
  std::string written =
      std::string(manifest.Version() == 1 ? kManifestHeaderV1 : kManifestHeader) + "\n";
  for (const ManifestEntry& entry : manifest.Entries()) {
    written += ManifestLine(entry);
    const bool blocked = manifest.Version() == 2 && entry.kind == ManifestEntry::kFile &&
                         ManifestBlocks(entry.size) > 1;
    Check(entry.blocks.size() ==
          (blocked ? static_cast<size_t>(ManifestBlocks(entry.size)) * kSha256Bytes : 0u));
    Check(manifest.Find(entry.path) == &entry);
    Check(IsManifestPath(entry.path));
  }
  Check(written == text);
}

void CheckSignature(const FuzzKey& key, const std::string& manifest, const std::string& signature) {
  Check(!ManifestSignedBy(manifest, signature, {key.publicKey}));
  uint8_t made[kSignatureBytes];
  crypto_sign_detached(made, nullptr, reinterpret_cast<const uint8_t*>(manifest.data()),
                       manifest.size(), key.secretKey);
  Check(ManifestSignedBy(manifest, HexLine(made, sizeof made), {key.publicKey}));
}

void CheckHexLine(const std::string& text, size_t bytes) {
  std::vector<uint8_t> parsed;
  if (!ParseHexLine(text, bytes, &parsed)) return;
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.back() != '\n') lower += '\n';
  Check(HexLine(parsed.data(), parsed.size()) == lower);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzKey key;
  FuzzedDataProvider input(data, size);
  const std::string signature = input.ConsumeRandomLengthString(2 * kSignatureBytes + 2);
  const std::string manifest = input.ConsumeRemainingBytesAsString();
  CheckManifest(manifest);
  CheckSignature(key, manifest, signature);
  CheckHexLine(signature, kSignatureBytes);
  return 0;
}
