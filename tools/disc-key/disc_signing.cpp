/*
 * Makes key pairs, builds the manifest of a disc folder and signs it. SignDiscFolder walks and
 * hashes the folder through DiscManifestText, then WriteSignedManifest signs exactly that text and
 * stores manifest and signature side by side. Files are written through WriteText, and small texts
 * are read through ReadText, which bounds their size. Failures come back as false, with the reason
 * in `why` where the function takes one.
 */
#include "disc_signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "trust/manifest.h"

namespace fs = std::filesystem;

namespace {

bool Fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

// Written whole under a temporary name, then renamed: a reader never sees half of it.
bool WriteText(const std::string& path, const std::string& text, mode_t mode, std::string* why) {
  std::string temporary = path + ".part";
  ::unlink(temporary.c_str());
  {
    // The inner scope closes the file before the rename, and the flush brings out a write error
    // while the old file at `path` is still in place.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return Fail(why, "cannot write " + temporary);
    ::chmod(temporary.c_str(), mode);  // before a byte is in it
    out << text;
    if (!out.flush()) return Fail(why, "cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return Fail(why, "cannot write " + path);
  return true;
}

// One pass gives both the hash of the whole file and one for each block: a file of two and a half
// blocks has three, the last over the half. An empty file leaves the loop at once with size 0 and
// the hash of no bytes.
bool HashFile(const fs::path& path, ManifestEntry* entry) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Sha256 hash;
  std::vector<char> piece(kManifestBlockBytes);
  std::vector<uint8_t> blocks;
  long long size = 0;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (in.gcount() == 0) break;
    hash.Add(piece.data(), static_cast<size_t>(in.gcount()));
    // A block each read: a read gives a whole block but at the end of the file.
    Sha256 block;
    block.Add(piece.data(), static_cast<size_t>(in.gcount()));
    uint8_t digest[kSha256Bytes];
    block.Finish(digest);
    blocks.insert(blocks.end(), digest, digest + kSha256Bytes);
    size += in.gcount();
  }
  // Only bad() is asked, since the last short read sets the fail bit on a sound file too.
  if (in.bad()) return false;
  hash.Finish(entry->sha256);
  entry->size = size;
  // With a single block its hash equals the whole file's, so the list stays empty.
  if (ManifestBlocks(size) > 1) entry->blocks = std::move(blocks);
  return true;
}

}  // namespace

bool MakeKeyPair(const std::string& name, std::string* why) {
  if (!CryptoReady()) return Fail(why, "libsodium cannot start");
  uint8_t publicKey[kPublicKeyBytes], secretKey[kSecretKeyBytes];
  crypto_sign_keypair(publicKey, secretKey);
  // The result is held so that the secret key is wiped from this buffer whether or not the writes
  // worked.
  bool written = WriteText(name + ".key", HexLine(secretKey, sizeof secretKey), 0600, why) &&
                 WriteText(name + ".pub", HexLine(publicKey, sizeof publicKey), 0644, why);
  sodium_memzero(secretKey, sizeof secretKey);
  return written;
}

bool ReadSecretKey(const std::string& path, std::vector<uint8_t>* key, std::string* why) {
  std::string text;
  if (!ReadText(path, kLargestKeyText, &text) || !ParseHexLine(text, kSecretKeyBytes, key))
    return Fail(why, path + ": not a secret key of disc-key");
  return true;
}

bool ReadPublicKey(const std::string& path, PublicKey* key, std::string* why) {
  std::string text;
  if (!ReadText(path, kLargestKeyText, &text) || !ParseHexLine(text, kPublicKeyBytes, key))
    return Fail(why, path + ": not a public key of disc-key");
  return true;
}

bool DiscManifestText(const std::string& disc, std::string* text, std::string* why,
                      const DiscManifest* against) {
  std::error_code error;
  if (!fs::is_directory(disc, error)) return Fail(why, disc + ": not a folder");
  std::vector<ManifestEntry> entries;
  // This iterator does not follow links to folders, so each is listed as a link and what lies
  // behind it is not walked. An error ends the loop and is reported after it.
  for (fs::recursive_directory_iterator it(disc, error), end; !error && it != end;
       it.increment(error)) {
    ManifestEntry entry{};
    entry.path = it->path().lexically_relative(disc).generic_string();
    if (entry.path == kManifestName || entry.path == kSignatureName) continue;
    fs::file_status status = it->symlink_status(error);
    if (fs::is_symlink(status)) {
      entry.kind = ManifestEntry::kLink;
      // An unreadable link gives an empty target, which the name test below turns into a failure.
      entry.target = fs::read_symlink(it->path(), error).string();
    } else if (fs::is_regular_file(status)) {
      entry.kind = ManifestEntry::kFile;
      const ManifestEntry* listed = against != nullptr ? against->Find(entry.path) : nullptr;
      const auto size = static_cast<long long>(fs::file_size(it->path(), error));
      if (against != nullptr && (listed == nullptr || listed->size != size)) {
        entry.size = size;  // differs by its size or absence: not read
        error.clear();
      } else if (!HashFile(it->path(), &entry)) {
        return Fail(why, it->path().string() + ": unreadable");
      }
    } else {
      continue;
    }
    if (!IsManifestPath(entry.path) || (entry.kind == ManifestEntry::kLink && entry.target.empty()))
      return Fail(why, it->path().string() + ": a name the manifest cannot hold");
    entries.push_back(std::move(entry));
  }
  if (error) return Fail(why, disc + ": " + error.message());
  // Folder order is unspecified; sorting makes the same contents give the same text. Paths compare
  // by character, so "a-b" comes before "a/b".
  std::sort(entries.begin(), entries.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  *text = std::string(kManifestHeader) + "\n";
  for (const ManifestEntry& entry : entries) *text += ManifestLine(entry);
  // CheckSignature reads a manifest with this same limit, and a longer one would count there as
  // not signed.
  if (text->size() > kLargestManifest) return Fail(why, "too many files for one manifest");
  return true;
}

bool SignDiscFolder(const std::vector<uint8_t>& secretKey, const std::string& disc,
                    std::string* why) {
  std::string manifest;
  return DiscManifestText(disc, &manifest, why) &&
         WriteSignedManifest(secretKey, disc, manifest, why);
}

bool WriteSignedManifest(const std::vector<uint8_t>& secretKey, const std::string& disc,
                         const std::string& manifest, std::string* why) {
  if (!CryptoReady()) return Fail(why, "libsodium cannot start");
  // crypto_sign_detached gets only a pointer to the key, so a shorter vector would be read past
  // its end.
  if (secretKey.size() != kSecretKeyBytes) return Fail(why, "not a secret key");
  uint8_t signature[kSignatureBytes];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const uint8_t*>(manifest.data()),
                       manifest.size(), secretKey.data());
  fs::path root(disc);
  return WriteText((root / kManifestName).string(), manifest, 0644, why) &&
         WriteText((root / kSignatureName).string(), HexLine(signature, sizeof signature), 0644,
                   why);
}

bool ReadText(const std::string& path, size_t limit, std::string* text) {
  // Opened without waiting and read only when it is a regular file of at most `limit` bytes:
  // a FIFO, a device file or a huge file in its place is no text, and never holds the tool.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<unsigned long long>(st.st_size) <= limit;
  text->clear();
  char piece[4096];
  while (ok) {
    ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    // The size is checked again while reading because the file may grow after fstat. Exactly
    // `limit` bytes still pass; on failure `text` may hold a part, so callers must go by the
    // result.
    if (got < 0 || text->size() + static_cast<size_t>(got) > limit) ok = false;
    if (got <= 0) break;
    text->append(piece, static_cast<size_t>(got));
  }
  ::close(fd);
  return ok;
}
