// Signing keys and signed discs for the disc makers: what disc-key, make-disc and the tests use.
#pragma once

#include <string>
#include <vector>

#include "trust/manifest.h"
#include "trust/signature.h"

// The whole of a small text file; false when it cannot be read or is longer than `limit`.
bool ReadText(const std::string& path, size_t limit, std::string* text);

// Writes NAME.key (the secret key, mode 0600, never to leave the maker's machine) and
// NAME.pub (the public key a device holds in /etc/update-keys/). False with the reason.
bool MakeKeyPair(const std::string& name, std::string* why);
bool ReadSecretKey(const std::string& path, std::vector<uint8_t>* key, std::string* why);
bool ReadPublicKey(const std::string& path, PublicKey* key, std::string* why);

// The manifest of a disc folder: every regular file and link in it but the manifest and
// signature themselves (other entries, such as FIFOs, are left out: a signed device reads none).
// With `against`, a file is hashed only when that manifest lists it with the size it has: any
// other file differs from it by its size or its absence alone, and a huge file is never read.
bool DiscManifestText(const std::string& disc, std::string* text, std::string* why,
                      const DiscManifest* against = nullptr);
// Writes the manifest and its signature into the disc folder.
bool SignDiscFolder(const std::vector<uint8_t>& secretKey, const std::string& disc,
                    std::string* why);
// Writes `manifest`, as it is, and its signature into the disc folder.
bool WriteSignedManifest(const std::vector<uint8_t>& secretKey, const std::string& disc,
                         const std::string& manifest, std::string* why);
