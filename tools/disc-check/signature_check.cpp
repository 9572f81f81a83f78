/*
 * Checks a disc folder in two ways and puts the findings in a DiscReport. CheckSignature verifies
 * the manifest's signature with the keys collected, then builds a manifest of the disc as it
 * stands and compares the two entry by entry. JudgeSignedDisc runs the device's trust code over
 * the files instead and asks it for a refusal at the end. It takes its images, prompts and message
 * sets from the report, so these must be filled in before it is called, and it leaves an
 * unreadable key file for CheckSignature to report.
 */
#include "signature_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "disc_signing.h"
#include "layout/device_layout.h"
#include "messages/message_files.h"
#include "platform/sys.h"
#include "trust/disc_trust.h"
#include "trust/manifest.h"
#include "trust/signature.h"
#include "update/message_install.h"
#include "update/message_set_rules.h"

namespace fs = std::filesystem;

namespace {

constexpr char kWhere[] = "signature";

// The keys given and those of the device; false when a key file given cannot be read.
bool CollectKeys(const std::string& device, const std::vector<std::string>& keyFiles,
                 std::vector<PublicKey>* keys, DiscReport* report) {
  std::string why;
  for (const std::string& file : keyFiles) {
    PublicKey key;
    if (!ReadPublicKey(file, &key, &why)) {
      report->Error(kWhere, why);
      return false;
    }
    keys->push_back(key);
  }
  std::error_code error;
  // The + 1 drops the leading slash: joined with an absolute path, fs::path would discard `device`
  // and name the host's own key folder.
  fs::path folder = fs::path(device) / (layout::kUpdateKeyFolder + 1);
  if (device.empty() || !fs::is_directory(folder, error)) return true;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (!IsKeyFileName(entry.path().filename().c_str())) continue;
    PublicKey key;
    // A bad key in the device's folder is reported but ends nothing, unlike a bad key file given:
    // the remaining keys still count.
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
    const ManifestEntry* now = actual.Find(entry.path);
    // The size has to be compared along with the hash: DiscManifestText does not hash a file whose
    // size differs from the signed one. With 100 bytes signed and 120 on the disc, the size alone
    // makes the error.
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
  for (const ManifestEntry& entry : actual.Entries())
    if (signedOne.Find(entry.path) == nullptr)
      report->Warning(
          entry.path,
          "not in the manifest: a device that holds keys refuses the disc if it reads it");
}

constexpr size_t kLargestControlFile = 65536;
constexpr size_t kLargestPrompt = 4 << 20;

// An image read whole through the device's own block check, as its pre-flight read does.
void ReadImageAsTheDevice(const std::string& path) {
  // Nothing is returned: the outcome stays with the trust code, and JudgeAsTheDevice asks for it
  // through DiscRefusalReason.
  if (!DiscFileAsListed(path.c_str())) return;
  const std::string opened = DiscOpenPath(path.c_str());
  int fd = sys::Open(opened.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;  // not there, and not listed: the device writes none
  ImageBlockCheck check(path.c_str());
  std::vector<unsigned char> block(layout::kFlashBlockBytes);
  long long total = 0;
  for (;;) {
    ssize_t got = ReadFull(fd, block.data(), block.size());
    if (got <= 0) break;
    check.Add(block.data(), static_cast<size_t>(got));
    total += got;
    // A short block is the last one: an image of two and a half blocks ends on its third read, one
    // of exactly two on an empty third read. A read error stops the loop too, and Passes then gets
    // the count reached.
    if (got < static_cast<ssize_t>(block.size())) break;
  }
  sys::Close(fd);
  check.Passes(total);
}

// Every file and link of a message set, and the set whole by its names, as the device checks
// them before it installs the set.
void ReadMessageSetAsTheDevice(const std::string& language) {
  char folder[64];
  std::snprintf(folder, sizeof folder, layout::kDiscMessageSetFormat, language.c_str());
  DIR* listing = sys::OpenDir(folder);
  if (listing == nullptr) return;
  std::vector<std::string> names;
  // Names that InstalledBySet turns down are left out, so other files in the folder play no part
  // in SetAsSigned.
  while (struct dirent* entry = sys::ReadDir(listing))
    if (InstalledBySet(entry->d_name)) names.push_back(entry->d_name);
  sys::CloseDir(listing);
  SetAsSigned(folder, names);
}

// The device's own judgement of the disc: its trust code, on this view of the disc, reading
// every file a run of this disc reads (control files, images, prompts, message sets). "" when
// it takes the disc, else why it refuses it.
std::string JudgeAsTheDevice(const std::vector<PublicKey>& given, const DiscReport& report) {
  // The signature comes first, and a failure here ends the judgement before the files are read.
  // Keys given replace those of the device, where CheckSignature uses both together.
  if (!(given.empty() ? CheckDiscSignature() : CheckDiscSignatureWith(given)))
    return DiscRefusalReason();
  // The contents are not looked at: the reads matter for what they make DiscRefused say. Each step
  // asks it first, so after a refusal no further file is read.
  std::vector<uint8_t> bytes;
  for (const char* path :
       {layout::kDiscEraseFile, layout::kDiscSerialOnlyFile, layout::kDiscLanguageFile,
        layout::kDiscSerialFile, layout::kDiscVersionFile})
    if (!DiscRefused()) ReadDiscFile(path, kLargestControlFile, &bytes);
  // An image larger than its partition, say 10 blocks for room of 8, is not read and so cannot
  // cause a refusal here.
  for (const ImageFact& image : report.images)
    if (!DiscRefused() && image.blocks * layout::kFlashBlockBytes <= image.partitionBytes)
      ReadImageAsTheDevice(layout::kDiscFolder + image.path);
  for (const PromptRow& row : report.prompts)
    for (const PromptFile& file : row.files) {
      char path[kMessagePathSize];
      if (DiscRefused() ||
          FindMessageFile(row.id.c_str(), file.language.c_str(), path) == MessageFileKind::kNone)
        continue;
      ReadDiscFile(path, kLargestPrompt, &bytes);
    }
  for (const MessageSetFact& set : report.messageSets)
    if (!DiscRefused()) ReadMessageSetAsTheDevice(set.folder);
  return DiscRefusalReason();
}

}  // namespace

void CheckSignature(const std::string& disc, const std::string& device,
                    const std::vector<std::string>& keyFiles, DiscReport* report) {
  std::vector<PublicKey> keys;
  if (!CollectKeys(device, keyFiles, &keys, report)) return;
  std::string manifestText, signature, actualText, why;
  bool hasManifest = ReadText((fs::path(disc) / kManifestName).string(), kLargestManifest, &manifestText);
  bool hasSignature = ReadText((fs::path(disc) / kSignatureName).string(), kLargestKeyText, &signature);
  // A missing file, an oversized one or only one of the two present all count as unsigned.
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
    report->Fact("signature", "signed, but by none of the keys given");
    report->Error(kWhere, "the signature matches none of the keys given");
  }
  // Reached after a bad signature as well, so one run reports both the signature and the files
  // that changed.
  DiscManifest signedOne, actual;
  if (!signedOne.Parse(manifestText, &why)) {
    report->Error(kManifestName, "not a manifest: " + why);
    return;
  }
  if (signedOne.Version() == 1)
    report->Warning(kManifestName,
                    "the first manifest format (no block hashes): a device takes it and checks "
                    "each image whole; disc-key sign writes the present one, with block hashes "
                    "(which a device of the first signed firmware refuses)");
  // Handing over signedOne spares hashing files whose size already differs. The text is parsed
  // back so that both sides of the comparison have been through the same Parse.
  if (!DiscManifestText(disc, &actualText, &why, &signedOne) || !actual.Parse(actualText, &why)) {
    report->Error(kWhere, why);
    return;
  }
  CompareFiles(signedOne, actual, report);
}

void JudgeSignedDisc(const std::string& device, const std::vector<std::string>& keyFiles,
                     DiscReport* report) {
  std::vector<PublicKey> given;
  std::string why;
  for (const std::string& file : keyFiles) {
    PublicKey key;
    if (!ReadPublicKey(file, &key, &why)) return;  // said by CheckSignature
    given.push_back(key);
  }
  // lstat asks only whether something of that name exists: an empty key folder or a dangling link
  // still counts, and the device's code then judges the disc.
  struct stat st;
  const bool deviceKeys =
      !device.empty() &&
      ::lstat((fs::path(device) / (layout::kUpdateKeyFolder + 1)).c_str(), &st) == 0;
  if (given.empty() && !deviceKeys) return;
  const std::string refusal = JudgeAsTheDevice(given, *report);
  if (refusal.empty()) {
    report->Fact("device", "a device that holds these keys takes the disc");
    return;
  }
  report->Fact("device", "refused: " + refusal);
  report->Error(kWhere, "a device that holds these keys refuses the disc: " + refusal);
}
