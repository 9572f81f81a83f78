/*
 * Decides whether what is read from the disc may be used, by comparing it with a manifest whose
 * signature matches a key on the device. CheckDiscSignature has to run first: it loads the keys,
 * verifies the manifest, then parses it into state that the later checks share. With no key
 * installed those checks pass and reads are plain. With keys, a path is resolved through the
 * listed links, its entry looked up, and size and SHA-256 compared. A mismatch refuses the whole
 * disc through a flag that is never cleared here, and the registered reaction runs at most once.
 */
#include "trust/disc_trust.h"

#include <fcntl.h>

#include <algorithm>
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

// Written by CheckDiscSignature before the program starts its threads; only read after.
bool gKeysInstalled = false;
// Parsed only after the signature over its text matched, so an entry found here was signed with a
// device key.
DiscManifest gManifest;
// Set after gReason is stored, so a thread that sees it true finds the reason already there.
std::atomic<bool> gRefused{false};
// Kept apart from gRefused because a refusal at the start is recorded well before it can be said.
std::atomic<bool> gRefusalSaid{false};
std::mutex gReasonLock;
std::string gReason;  // the first refusal's
// Null means a refusal is only recorded and printed.
RefusalReaction gReaction = nullptr;

// The whole small file at `path`, at most `limit` bytes; false when it cannot be read.
bool ReadSmallFile(const char* path, size_t limit, std::string* text) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; O_NOCTTY keeps a terminal
  // from becoming the controlling one.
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
    // The size is checked again here because the file may grow after Fstat. With a limit of 100
    // and 96 bytes held, a read of 8 makes 104 and the result is false; *text is then not to be
    // used.
    if (got < 0 || text->size() + static_cast<size_t>(got) > limit) ok = false;
    if (got <= 0) break;
    text->append(piece, static_cast<size_t>(got));
  }
  sys::Close(fd);
  return ok;
}

// The length test must come first, or a short name would be compared from before its start. For
// "a.pub", n is 5 and s is 4, so the comparison starts at offset 1.
bool EndsWith(const char* name, const char* suffix) {
  size_t n = std::strlen(name), s = std::strlen(suffix);
  return n >= s && std::strcmp(name + n - s, suffix) == 0;
}

// Only a key folder that is not there at all means "no keys": one that cannot be read (not a
// folder, unreadable, a dangling link) still says the device wants signed discs, so every
// disc is refused. All keys are taken, however many.
std::vector<PublicKey> ReadKeys(std::string* unreadable) {
  std::vector<PublicKey> keys;
  struct stat st;
  // Lstat looks at the entry itself, so a dangling link is found here and goes on to fail in
  // OpenDir, which counts as unreadable.
  if (sys::Lstat(layout::kUpdateKeyFolder, &st) != 0 && errno == ENOENT) return keys;
  DIR* folder = sys::OpenDir(layout::kUpdateKeyFolder);
  if (folder == nullptr) {
    *unreadable = std::string("key folder unreadable: ") + layout::kUpdateKeyFolder + ": " +
                  std::strerror(errno);
    // Without this CheckDiscSignature would take the device for one without keys and accept the
    // disc.
    gKeysInstalled = true;
    return keys;
  }
  while (struct dirent* entry = sys::ReadDir(folder)) {
    if (!IsKeyFileName(entry->d_name)) continue;
    std::string path = std::string(layout::kUpdateKeyFolder) + "/" + entry->d_name;
    std::string text;
    PublicKey key;
    // A key file that cannot be read still says the device wants signed discs.
    if (ReadSmallFile(path.c_str(), kLargestKeyText, &text) &&
        ParseHexLine(text, kPublicKeyBytes, &key))
      keys.push_back(key);
    else
      console::Printf("Cle illisible: %s\n", path.c_str());
    // Set for good and bad key files alike: if none parses, the empty key list makes
    // CheckManifestWith refuse.
    gKeysInstalled = true;
  }
  sys::CloseDir(folder);
  return keys;
}

// Records a refusal without running the reaction, which RefuseDisc adds. Later refusals are
// printed too, but the stored reason stays the first one.
void MarkRefused(const std::string& why) {
  console::Printf("Disque refuse: %s\n", why.c_str());
  {
    std::lock_guard<std::mutex> hold(gReasonLock);
    if (gReason.empty()) gReason = why;
  }
  gRefused = true;
}

// Before the threads start nothing can be said yet: RunUpdate says it.
bool RefusedAtStart(const std::string& why) {
  MarkRefused(why);
  return false;
}

// The disc's manifest and signature, against `keys`.
bool CheckManifestWith(const std::vector<PublicKey>& keys) {
  if (keys.empty()) return RefusedAtStart("no usable key on the device");
  std::string manifest, signature;
  std::string manifestPath = std::string(layout::kDiscFolder) + kManifestName;
  std::string signaturePath = std::string(layout::kDiscFolder) + kSignatureName;
  if (!ReadSmallFile(manifestPath.c_str(), kLargestManifest, &manifest) ||
      !ReadSmallFile(signaturePath.c_str(), kLargestKeyText, &signature))
    return RefusedAtStart("the disc is not signed");
  // Verified on the raw text before Parse, so the parser only sees a manifest that a device key
  // signed.
  if (!ManifestSignedBy(manifest, signature, keys))
    return RefusedAtStart("the manifest's signature matches no key of the device");
  std::string why;
  if (!gManifest.Parse(manifest, &why)) return RefusedAtStart("bad manifest: " + why);
  console::Printf("Disque signe: %zu fichiers\n", gManifest.Entries().size());
  return true;
}

// Lets a check record the refusal, run the reaction and fail in a single return statement.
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
  // The comma operator runs the refusal, drops its false and yields null.
  if (!ResolveSignedPath(gManifest, path, &real, &why)) return (Refused(why), nullptr);
  const ManifestEntry* entry = gManifest.Find(real);
  if (entry == nullptr || entry->kind != ManifestEntry::kFile)
    return (Refused(std::string("not in the manifest: ") + path), nullptr);
  return entry;
}

}  // namespace

bool CheckDiscSignature() {
  std::string unreadable;
  std::vector<PublicKey> keys = ReadKeys(&unreadable);
  // ReadKeys sets gKeysInstalled as a side effect, so this test has to follow it.
  if (!gKeysInstalled) return true;
  if (!unreadable.empty()) return RefusedAtStart(unreadable);
  return CheckManifestWith(keys);
}

// Takes the keys from the caller instead of the key folder. The device then counts as having keys
// even when the list is empty, and an empty list refuses the disc.
bool CheckDiscSignatureWith(const std::vector<PublicKey>& keys) {
  gKeysInstalled = true;
  return CheckManifestWith(keys);
}

std::string DiscRefusalReason() {
  std::lock_guard<std::mutex> hold(gReasonLock);
  return gReason;
}

bool DiscKeysInstalled() {
  return gKeysInstalled;
}
bool DiscRefused() {
  return gRefused.load();
}

// The flag must be set first, since SayDiscRefused does nothing while gRefused is false.
void RefuseDisc(const std::string& why) {
  MarkRefused(why);
  SayDiscRefused();
}

void SayDiscRefused() {
  // The exchange is reached only once the disc is refused, so an early call does not use up the
  // one reaction. Of several threads arriving together, one gets false and goes on.
  if (!gRefused || gRefusalSaid.exchange(true)) return;
  if (gReaction != nullptr) gReaction();
}

void SetRefusalReaction(RefusalReaction react) { gReaction = react; }

bool DiscBytesSigned(const char* path, const uint8_t* bytes, size_t size) {
  if (!gKeysInstalled) return true;
  // A refusal covers the whole disc: a file that would match no longer passes after a mismatch
  // elsewhere.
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
  // The hash grows piece by piece, so memory stays at one piece whatever the file's length; the
  // manifest entry is looked up only in Passes.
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

// Only answers, never refuses. Without keys nothing counts as listed, hence false where the checks
// return true.
bool DiscListsPath(const char* path) {
  if (!gKeysInstalled) return false;
  // The same resolution as a read's: with a folder reached through a signed link, the name
  // the manifest lists is the one behind the link.
  std::string real, why;
  // When the links do not resolve, the path is looked up as spelled, "/cdrom/a/b" as "a/b", so a
  // listed file that is gone is still noticed by DiscFileSigned.
  if (!ResolveSignedPath(gManifest, path, &real, &why)) {
    std::string relative;
    return ManifestPathOf(path, &relative) && gManifest.Find(relative) != nullptr;
  }
  return gManifest.Find(real) != nullptr;
}

// Compares names only, both sides filtered by `counted`. A difference returns false without
// refusing, which is left to the caller; only a folder that does not resolve is refused here.
bool DiscFolderWhole(const char* folder, const std::vector<std::string>& seen,
                     bool (*counted)(const char* name)) {
  if (!gKeysInstalled) return true;
  std::string real, why;
  if (!ResolveSignedPath(gManifest, folder, &real, &why)) return Refused(why);
  const std::string prefix = real + "/";
  std::vector<std::string> listed, found;
  for (const ManifestEntry& entry : gManifest.Entries()) {
    // For a folder "a" the prefix is "a/": "a/x" gives "x", "ab/x" does not match, and "a/b/x"
    // leaves "b/x", whose slash shows it lies deeper and is skipped.
    if (entry.path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string name = entry.path.substr(prefix.size());
    if (name.find('/') == std::string::npos && counted(name.c_str())) listed.push_back(name);
  }
  for (const std::string& name : seen)
    if (counted(name.c_str())) found.push_back(name);
  // Folder order is arbitrary, and the vectors are compared element by element, so a missing,
  // extra or repeated name makes them differ.
  std::sort(found.begin(), found.end());
  return listed == found;  // the manifest's entries are sorted already
}

// Checks presence, type and size without reading the file; the contents are left to the checks
// that hash.
bool DiscFileAsListed(const char* path) {
  if (!gKeysInstalled) return true;
  if (gRefused) return false;
  std::string real, why;
  if (!ResolveSignedPath(gManifest, path, &real, &why)) return Refused(why);
  const ManifestEntry* entry = gManifest.Find(real);
  struct stat st;
  // `real` has no leading slash and none is added, so kDiscFolder must end with one.
  std::string resolved = layout::kDiscFolder + real;
  if (sys::Lstat(resolved.c_str(), &st) != 0) {
    // Absent from both disc and manifest is agreement; listed but absent is a refusal.
    if (errno == ENOENT && entry == nullptr) return true;
    return Refused(std::string(errno == ENOENT ? "missing: " : "unreadable: ") + path);
  }
  if (entry == nullptr || entry->kind != ManifestEntry::kFile)
    return Refused(std::string("not in the manifest: ") + path);
  if (!S_ISREG(st.st_mode)) return Refused(std::string("not a regular file: ") + path);
  if (st.st_size != entry->size) return Refused(std::string("altered: ") + path);
  return true;
}

// Works in two directions: each counted name found must agree with the manifest, then
// DiscFolderWhole makes sure no listed name is missing.
bool DiscFolderAsListed(const char* folder, bool (*counted)(const char* name)) {
  if (!gKeysInstalled) return true;
  if (gRefused) return false;
  std::vector<std::string> names;
  // A folder that cannot be opened leaves `names` empty, which passes only if the manifest lists
  // no counted name in it.
  if (DIR* listing = sys::OpenDir(folder)) {
    while (struct dirent* entry = sys::ReadDir(listing))
      if (counted(entry->d_name)) names.push_back(entry->d_name);
    sys::CloseDir(listing);
  }
  for (const std::string& name : names) {
    std::string path = std::string(folder) + "/" + name;
    struct stat st;
    bool link = sys::Lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    // A link is checked for its target, anything else for its entry. Both helpers have refused the
    // disc by the time they return false.
    if (!(link ? DiscLinkSigned(path.c_str()) : DiscFileAsListed(path.c_str()))) return false;
  }
  if (!DiscFolderWhole(folder, names, counted))
    return Refused(std::string("message set not whole: ") + folder);
  return true;
}

// Gives the path with its signed links already followed. Without keys, or when resolution fails,
// the path comes back unchanged and nothing is refused.
std::string DiscOpenPath(const char* path) {
  std::string real, why;
  if (!gKeysInstalled || !ResolveSignedPath(gManifest, path, &real, &why)) return path;
  return layout::kDiscFolder + real;
}

bool IsKeyFileName(const char* name) {
  return EndsWith(name, ".pub");
}

// Repeats short reads until `size` bytes are in or the file ends. For a size of 10, reads of 6 and
// 4 return 10, and 6 then end of file returns 6. An error returns -1 even after some bytes
// arrived.
ssize_t ReadFull(int fd, void* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = sys::Read(fd, static_cast<char*>(bytes) + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

namespace {

// Used when no keys are installed: the failure is printed and the disc is not refused.
DiscRead ReadFailed(const char* path, const char* why) {
  console::Printf("%s: %s\n", path, why);
  return DiscRead::kFailed;
}

DiscRead ReadRefused(const std::string& why) {
  RefuseDisc(why);
  return DiscRead::kRefused;
}

// Opened without waiting (a FIFO must not hold the run), only a regular file is read, and
// whole: a file that ends before the size it had is a failed read.
DiscRead ReadOpened(int fd, size_t limit, std::vector<uint8_t>* bytes, std::string* why) {
  struct stat st;
  if (sys::Fstat(fd, &st) != 0) return (*why = std::strerror(errno), DiscRead::kFailed);
  if (!S_ISREG(st.st_mode)) return (*why = "not a regular file", DiscRead::kFailed);
  // Tested before the resize, so the limit also bounds the memory taken.
  if (static_cast<unsigned long long>(st.st_size) > limit)
    return (*why = "too large", DiscRead::kFailed);
  bytes->resize(static_cast<size_t>(st.st_size) + 1);  // one more: a file that grew shows it
  ssize_t got = ReadFull(fd, bytes->data(), bytes->size());
  if (got < 0) return (*why = std::strerror(errno), DiscRead::kFailed);
  // For a size of 100 the buffer holds 101: a file that grew gives 101, one that shrank fewer than
  // 100, and both fail.
  if (static_cast<size_t>(got) != static_cast<size_t>(st.st_size))
    return (*why = "changed while read", DiscRead::kFailed);
  // Drops the spare byte, so the caller's hash covers the file's bytes alone.
  bytes->resize(static_cast<size_t>(got));
  return DiscRead::kRead;
}

}  // namespace

// *bytes may be used only when the result is kRead. With keys installed, a read that fails is a
// refusal, not kFailed.
DiscRead ReadDiscFile(const char* path, size_t limit, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (gRefused) return DiscRead::kRefused;
  std::string why;
  if (!gKeysInstalled) {
    int fd = sys::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? DiscRead::kAbsent : ReadFailed(path, std::strerror(errno));
    DiscRead result = ReadOpened(fd, limit, bytes, &why);
    sys::Close(fd);
    if (result != DiscRead::kRead) return ReadFailed(path, why.c_str());
    return result;
  }
  // One resolution for the manifest's entry and for the read: the file opened is the one
  // behind the signed links, and no link is followed after them.
  std::string real;
  if (!ResolveSignedPath(gManifest, path, &real, &why)) return ReadRefused(why);
  const ManifestEntry* entry = gManifest.Find(real);
  std::string resolved = layout::kDiscFolder + real;
  int fd = sys::Open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT)
    return entry == nullptr ? DiscRead::kAbsent : ReadRefused(std::string("missing: ") + path);
  // Comes before the general open failure so that an unlisted path is reported as such; fd may
  // therefore still be negative here.
  if (entry == nullptr || entry->kind != ManifestEntry::kFile) {
    if (fd >= 0) sys::Close(fd);
    return ReadRefused(std::string("not in the manifest: ") + path);
  }
  if (fd < 0) return ReadRefused(std::string("unreadable: ") + path + ": " + std::strerror(errno));
  DiscRead result = ReadOpened(fd, limit, bytes, &why);
  sys::Close(fd);
  if (result != DiscRead::kRead)
    return ReadRefused(std::string("unreadable: ") + path + ": " + why);
  uint8_t digest[kSha256Bytes];
  Sha256 hash;
  hash.Add(bytes->data(), bytes->size());
  hash.Finish(digest);
  // The hash is taken over the very bytes the caller receives, not over a second read of the file.
  if (static_cast<long long>(bytes->size()) != entry->size || !SameDigest(digest, entry->sha256)) {
    bytes->clear();
    return ReadRefused(std::string("altered: ") + path);
  }
  return DiscRead::kRead;
}

ImageBlockCheck::ImageBlockCheck(const char* path) : path_(path), wholeHash_(false) {
  if (!gKeysInstalled) return;
  // Checked block by block against the manifest where it lists block hashes for the image,
  // else whole as well.
  std::string real, why;
  // A path that does not resolve is not refused yet; Passes resolves it again and refuses there.
  const ManifestEntry* entry =
      ResolveSignedPath(gManifest, path, &real, &why) ? gManifest.Find(real) : nullptr;
  wholeHash_ = entry == nullptr || entry->blocks.empty();
}

// Each call must bring exactly one block, cut as the manifest's block hashes are, since each call
// appends one digest. Digests are kept even without keys, because BlockMatches compares with them.
void ImageBlockCheck::Add(const void* bytes, size_t size) {
  if (wholeHash_) hash_.Add(bytes, size);
  Sha256 block;
  block.Add(bytes, size);
  uint8_t digest[kSha256Bytes];
  block.Finish(digest);
  blocks_.insert(blocks_.end(), digest, digest + kSha256Bytes);
  bytes_ += static_cast<long long>(size);
}

bool ImageBlockCheck::Passes(long long bytes) {
  if (!gKeysInstalled) return true;
  if (gRefused) return false;
  const ManifestEntry* entry = SignedFileEntry(path_.c_str());
  if (entry == nullptr) return false;
  // The caller's count and the sum of the added blocks must both equal the listed size.
  bool same = bytes == entry->size && bytes == bytes_;
  if (same && wholeHash_) {
    uint8_t digest[kSha256Bytes];
    hash_.Finish(digest);
    same = SameDigest(digest, entry->sha256);
  }
  if (same && !entry->blocks.empty()) {
    // Both sides are flat runs of 32-byte digests, so the sizes compare in bytes: three blocks
    // make 96, and offset 64 is block 2.
    same = entry->blocks.size() == blocks_.size();
    for (size_t at = 0; same && at < blocks_.size(); at += kSha256Bytes)
      if (!SameDigest(blocks_.data() + at, entry->blocks.data() + at)) {
        console::Printf("Bloc %zu different\n", at / kSha256Bytes);
        same = false;
      }
  }
  if (!same) return Refused("altered: " + path_);
  return true;
}

// Compares with the digest Add recorded for that block, not with the manifest, so it needs no
// keys. Index 2 starts at byte 64 and needs 96 bytes recorded; a block that was never added gives
// false.
bool ImageBlockCheck::BlockMatches(long long index, const void* bytes, size_t size) const {
  const size_t at = static_cast<size_t>(index) * kSha256Bytes;
  if (index < 0 || at + kSha256Bytes > blocks_.size()) return false;
  Sha256 block;
  block.Add(bytes, size);
  uint8_t digest[kSha256Bytes];
  block.Finish(digest);
  return SameDigest(digest, blocks_.data() + at);
}

// The key state is copied once, so Add and Passes of one object agree on whether there is anything
// to check.
DiscFileCheck::DiscFileCheck(const char* path) : path_(path), active_(gKeysInstalled) {}

// Pieces may be cut at any size, unlike an image's blocks, because they feed one running hash.
void DiscFileCheck::Add(const void* bytes, size_t size) {
  if (active_) hash_.Add(bytes, size);
}

// To be called after the last Add, with the number of bytes the caller read.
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
