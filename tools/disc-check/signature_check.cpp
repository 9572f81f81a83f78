/*
 * Checks a disc's signature against the known keys, then compares the signed manifest with the
 * disc's present content. Keys come from the files given and from the device's key folder, and a
 * given key that cannot be read ends the check before the disc is looked at. The comparison sets
 * the stored manifest beside one made afresh from the disc and looks up paths in both directions.
 * It also runs when no key is known or none matches, so changed files are still listed. Results go
 * only into the shared report.
 */
#include "signature_check.h"

#include <cstring>
#include <filesystem>

#include "disc_signing.h"
#include "layout/device_layout.h"
#include "trust/manifest.h"
#include "trust/signature.h"

namespace fs = std::filesystem;

namespace {

constexpr char kWhere[] = "signature";

// The keys given and those of the device; false when a key file given cannot be read.
bool CollectKeys(const std::string& device, const std::vector<std::string>& keyFiles,
                 std::vector<PublicKey>* keys, DiscReport* report) {
  std::string why;
  for (const std::string& file : keyFiles) {
    PublicKey key;
    // A given key that cannot be read stops the check, while one in the device's folder is
    // reported and passed over.
    if (!ReadPublicKey(file, &key, &why)) {
      report->Error(kWhere, why);
      return false;
    }
    keys->push_back(key);
  }
  std::error_code error;
  // The + 1 drops the constant's first character: if a leading slash stayed, the path's / operator
  // would discard the device part and name a folder of the host.
  fs::path folder = fs::path(device) / (layout::kUpdateKeyFolder + 1);
  // Having no device or no key folder is no error; the given keys then stand alone. The test for
  // an empty name matters because the folder would otherwise be relative to the working directory.
  if (device.empty() || !fs::is_directory(folder, error)) return true;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".pub") continue;
    PublicKey key;
    if (ReadPublicKey(entry.path().string(), &key, &why))
      keys->push_back(key);
    else
      report->Error(kWhere, "the device's " + why);
  }
  return true;
}

std::string Describe(const ManifestEntry& entry) {
  if (entry.kind == ManifestEntry::kLink) return "a link to " + entry.target;
  return "a file of " + std::to_string(entry.size) + " bytes";
}

// Every entry of the signed manifest against the disc as it is now, by path.
void CompareFiles(const DiscManifest& signedOne, const DiscManifest& actual, DiscReport* report) {
  for (const ManifestEntry& entry : signedOne.Entries()) {
    // Files of equal size whose hashes differ get "of other bytes" in the message, since both
    // descriptions would otherwise read the same, such as "a file of 120 bytes".
    const ManifestEntry* now = actual.Find(entry.path);
    if (now == nullptr)
      report->Error(entry.path, "in the manifest but not on the disc");
    else if (now->kind != entry.kind || now->target != entry.target || now->size != entry.size ||
             std::memcmp(now->sha256, entry.sha256, kSha256Bytes) != 0)
      report->Error(
          entry.path,
          "not as signed: the manifest has " + Describe(entry) + ", the disc " + Describe(*now) +
              (now->kind == ManifestEntry::kFile && now->size == entry.size ? " of other bytes"
                                                                            : ""));
  }
  // The first loop sees only signed paths, so files added since need this pass the other way.
  for (const ManifestEntry& entry : actual.Entries())
    if (signedOne.Find(entry.path) == nullptr)
      report->Error(entry.path, "not in the manifest: a device that holds keys refuses the disc");
}

}  // namespace

void CheckSignature(const std::string& disc, const std::string& device,
                    const std::vector<std::string>& keyFiles, DiscReport* report) {
  std::vector<PublicKey> keys;
  if (!CollectKeys(device, keyFiles, &keys, report)) return;
  std::string manifestText, signature, actualText, why;
  bool hasManifest = ReadText((fs::path(disc) / kManifestName).string(), kLargestManifest, &manifestText);
  bool hasSignature = ReadText((fs::path(disc) / kSignatureName).string(), kLargestKeyText, &signature);
  // One of the two without the other also counts as not signed. That is an error only when keys
  // are known; otherwise it stays a fact.
  if (!hasManifest || !hasSignature) {
    report->Fact("signature", "not signed");
    if (!keys.empty()) report->Error(kWhere, "not signed: a device that holds keys refuses it");
    return;
  }
  if (keys.empty()) {
    report->Fact("signature", "signed (no key given to check it with: --key NAME.pub)");
  } else if (ManifestSignedBy(manifestText, signature, keys)) {
    report->Fact("signature", "signed by one of the keys given");
  } else {
    // There is no return here: the file comparison below still runs.
    report->Fact("signature", "signed, but by none of the keys given");
    report->Error(kWhere, "the signature matches none of the keys given");
  }
  DiscManifest signedOne, actual;
  if (!signedOne.Parse(manifestText, &why)) {
    report->Error(kManifestName, "not a manifest: " + why);
    return;
  }
  // The disc's present state goes through the same parser as the signed text, so the two compare
  // entry by entry. If either step fails, nothing is compared.
  if (!DiscManifestText(disc, &actualText, &why) || !actual.Parse(actualText, &why)) {
    report->Error(kWhere, why);
    return;
  }
  CompareFiles(signedOne, actual, report);
}
