/*
 * Decides whether what is read from the disc may be used. CheckDiscSignature comes first: it loads
 * the device's keys, verifies the manifest's signature and parses the manifest into gManifest,
 * whose names, sizes and SHA-256 digests the later checks compare with. Without keys these checks
 * pass at once. A failed signature, file or link check sets gRefused, which nothing clears, so the
 * file and link checks after it fail without looking at the disc. RefuseDisc also calls the
 * reaction, which must be set by then.
 */
#include "trust/disc_trust.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/console.h"
#include "platform/sys.h"
#include "trust/disc_paths.h"

namespace {

constexpr size_t kReadPiece = 65536;
constexpr size_t kMostKeys = 64;

// Written by CheckDiscSignature before the program starts its threads; only read after.
bool gKeysInstalled = false;
DiscManifest gManifest;
std::atomic<bool> gRefused{false};
std::atomic<bool> gRefusalSaid{false};
RefusalReaction gReaction = nullptr;

// The whole small file at `path`, at most `limit` bytes; false when it cannot be read.
bool ReadSmallFile(const char* path, size_t limit, std::string* text) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the Fstat below then
  // turns away whatever is not a regular file.
  int fd = sys::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = sys::Fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<unsigned long long>(st.st_size) <= limit;
  text->clear();
  char piece[4096];
  while (ok) {
    ssize_t got = sys::Read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    // The limit is tested again on the bytes read, since the file may yield more than st_size
    // promised. A negative got stops at the first test and is never used as a size.
    if (got < 0 || text->size() + static_cast<size_t>(got) > limit) ok = false;
    if (got <= 0) break;
    text->append(piece, static_cast<size_t>(got));
  }
  sys::Close(fd);
  return ok;
}

bool EndsWith(const char* name, const char* suffix) {
  size_t n = std::strlen(name), s = std::strlen(suffix);
  // The length test comes first, or name + n - s could point before the start of the name.
  return n >= s && std::strcmp(name + n - s, suffix) == 0;
}

std::vector<PublicKey> ReadKeys() {
  std::vector<PublicKey> keys;
  DIR* folder = sys::OpenDir(layout::kUpdateKeyFolder);
  if (folder == nullptr) return keys;
  while (struct dirent* entry = sys::ReadDir(folder)) {
    if (!EndsWith(entry->d_name, ".pub") || keys.size() >= kMostKeys) continue;
    std::string path = std::string(layout::kUpdateKeyFolder) + "/" + entry->d_name;
    std::string text;
    PublicKey key;
    // A key file that cannot be read still says the device wants signed discs.
    if (ReadSmallFile(path.c_str(), kLargestKeyText, &text) &&
        ParseHexLine(text, kPublicKeyBytes, &key))
      keys.push_back(key);
    else
      console::Printf("Cle illisible: %s\n", path.c_str());
    // Set whether or not the key could be used: with a single damaged .pub file, keys stays empty
    // and CheckDiscSignature refuses the disc instead of passing it.
    gKeysInstalled = true;
  }
  sys::CloseDir(folder);
  return keys;
}

void MarkRefused(const std::string& why) {
  console::Printf("Disque refuse: %s\n", why.c_str());
  gRefused = true;
}

// Before the threads start nothing can be said yet: RunUpdate says it.
bool RefusedAtStart(const std::string& why) {
  MarkRefused(why);
  return false;
}

// Returns false so that a check can refuse the disc and fail in one statement. Unlike
// RefusedAtStart it also sets off the reaction, so it is for the time after the start.
bool Refused(const std::string& why) {
  RefuseDisc(why);
  return false;
}

bool SameDigest(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, kSha256Bytes) == 0;
}

// The manifest's file entry for what `path` names, links followed; null (refused) otherwise.
const ManifestEntry* SignedFileEntry(const char* path) {
  std::string why;
  std::string real;
  if (!ResolveSignedPath(gManifest, path, &real, &why)) return (Refused(why), nullptr);
  // ResolveSignedPath has already followed the links, so a kLink entry here means that no link was
  // found on the disc where the manifest lists one.
  const ManifestEntry* entry = gManifest.Find(real);
  if (entry == nullptr || entry->kind != ManifestEntry::kFile)
    return (Refused(std::string("not in the manifest: ") + path), nullptr);
  return entry;
}

}  // namespace

bool CheckDiscSignature() {
  std::vector<PublicKey> keys = ReadKeys();
  if (!gKeysInstalled) return true;
  if (keys.empty()) return RefusedAtStart("no usable key on the device");
  std::string manifest, signature;
  std::string manifestPath = std::string(layout::kDiscFolder) + kManifestName;
  std::string signaturePath = std::string(layout::kDiscFolder) + kSignatureName;
  if (!ReadSmallFile(manifestPath.c_str(), kLargestManifest, &manifest) ||
      !ReadSmallFile(signaturePath.c_str(), kLargestKeyText, &signature))
    return RefusedAtStart("the disc is not signed");
  // Checked before Parse, so the parser is only given text whose signature matched a key of the
  // device.
  if (!ManifestSignedBy(manifest, signature, keys))
    return RefusedAtStart("the manifest's signature matches no key of the device");
  std::string why;
  if (!gManifest.Parse(manifest, &why)) return RefusedAtStart("bad manifest: " + why);
  console::Printf("Disque signe: %zu fichiers\n", gManifest.Entries().size());
  return true;
}

bool DiscKeysInstalled() {
  return gKeysInstalled;
}
bool DiscRefused() {
  return gRefused.load();
}

void RefuseDisc(const std::string& why) {
  MarkRefused(why);
  SayDiscRefused();
}

void SayDiscRefused() {
  // gRefused is tested first so that a call while the disc is accepted does not use up the one
  // announcement; the exchange lets only the first of several threads go on.
  if (!gRefused || gRefusalSaid.exchange(true)) return;
  if (gReaction != nullptr) gReaction();
}

void SetRefusalReaction(RefusalReaction react) { gReaction = react; }

bool DiscBytesSigned(const char* path, const uint8_t* bytes, size_t size) {
  if (!gKeysInstalled) return true;
  if (gRefused) return false;
  const ManifestEntry* entry = SignedFileEntry(path);
  if (entry == nullptr) return false;
  Sha256 hash;
  hash.Add(bytes, size);
  uint8_t digest[kSha256Bytes];
  hash.Finish(digest);
  if (static_cast<long long>(size) != entry->size || !SameDigest(digest, entry->sha256))
    return Refused(std::string("altered: ") + path);
  return true;
}

bool DiscFileSigned(const char* path) {
  if (!gKeysInstalled) return true;
  if (gRefused) return false;
  int fd = sys::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  // A file the disc does not have is read by nobody, unless the signed disc had it.
  if (fd < 0 && errno == ENOENT && !DiscListsPath(path)) return true;
  if (fd < 0) return Refused(std::string("unreadable: ") + path + ": " + std::strerror(errno));
  // The file is hashed in pieces of 64 KiB as it is read, so a large one never has to fit in
  // memory.
  DiscFileCheck check(path);
  std::vector<uint8_t> piece(kReadPiece);
  long long total = 0;
  for (;;) {
    ssize_t got = sys::Read(fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      sys::Close(fd);
      return Refused(std::string("unreadable: ") + path + ": " + std::strerror(errno));
    }
    if (got == 0) break;
    check.Add(piece.data(), static_cast<size_t>(got));
    total += got;
  }
  sys::Close(fd);
  return check.Passes(total);
}

bool DiscLinkSigned(const char* path) {
  if (!gKeysInstalled) return true;
  if (gRefused) return false;
  std::string why;
  if (!LinkMatchesManifest(gManifest, path, &why)) return Refused(why);
  return true;
}

bool DiscListsPath(const char* path) {
  if (!gKeysInstalled || std::strncmp(path, layout::kDiscFolder, std::strlen(layout::kDiscFolder)) != 0) return false;
  return gManifest.Find(path + std::strlen(layout::kDiscFolder)) != nullptr;
}

bool DiscFolderWhole(const char* folder, size_t seen, bool (*counted)(const char* name)) {
  if (!gKeysInstalled) return true;
  std::string real, why;
  if (!ResolveSignedPath(gManifest, folder, &real, &why)) return Refused(why);
  // The slash keeps neighbours out: for "msg", the path "msg2/a" does not match. Of "msg/a" and
  // "msg/fr/b" only the first lies directly in the folder; "fr/b" still holds a slash and is not
  // counted.
  const std::string prefix = real + "/";
  size_t listed = 0;
  for (const ManifestEntry& entry : gManifest.Entries()) {
    if (entry.path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string name = entry.path.substr(prefix.size());
    if (name.find('/') == std::string::npos && counted(name.c_str())) ++listed;
  }
  // A wrong count returns false without refusing the disc; what follows is up to the caller.
  return listed == seen;
}

// active_ copies gKeysInstalled once, so a check must be made after CheckDiscSignature has run.
DiscFileCheck::DiscFileCheck(const char* path) : path_(path), active_(gKeysInstalled) {}

void DiscFileCheck::Add(const void* bytes, size_t size) {
  if (active_) hash_.Add(bytes, size);
}

bool DiscFileCheck::Passes(long long bytes) {
  if (!active_) return true;
  if (gRefused) return false;
  const ManifestEntry* entry = SignedFileEntry(path_.c_str());
  if (entry == nullptr) return false;
  uint8_t digest[kSha256Bytes];
  hash_.Finish(digest);
  if (bytes != entry->size || !SameDigest(digest, entry->sha256))
    return Refused("altered: " + path_);
  return true;
}
