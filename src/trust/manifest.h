// The manifest of a signed disc: every file and link the program may read on it, by its path
// from the disc's root, with a file's size and SHA-256 or a link's target. The disc carries
// it in kManifestName, and an Ed25519 signature of its exact bytes in kSignatureName.
//
// Text, one entry a line, sorted by path, after the header line:
//   talking-player-disc-manifest 2
//   file kel/flh0 65536 <64 lowercase hex digits of SHA-256>
//   file kel/update.img 131072 <SHA-256 of the file> <SHA-256 of each 64 KiB block, in one word>
//   link en-gb/upd011.m ../gener/upd011.m
// A file of more than one flash block carries the SHA-256 of each block (the last one as
// long as the file makes it), all in one word of 64 hex digits a block, so that an image can
// be checked block by block in the buffer that is written; a smaller file's block hash is its
// own. The first format (header "... 1", no block hashes) is still read: its images are
// checked whole, and block by block against the hashes of the device's own first read.
// A path or target byte that is a blank, a control byte, '%' or from 0x7F up is written as
// '%' and two uppercase hex digits, so that every field is one word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kManifestName[] = "disc-manifest.txt";
inline constexpr char kSignatureName[] = "disc-manifest.sig";
inline constexpr char kManifestHeader[] = "talking-player-disc-manifest 2";
inline constexpr char kManifestHeaderV1[] = "talking-player-disc-manifest 1";
inline constexpr long long kManifestBlockBytes = 65536;  // the flash block
inline constexpr size_t kSha256Bytes = 32;
// A disc of many languages lists some ten thousand entries; this keeps a strange disc from
// taking the device's memory.
inline constexpr size_t kLargestManifest = 4u << 20;

struct ManifestEntry {
  enum Kind { kFile, kLink } kind;
  std::string path;  // from the disc's root, no "." or ".." parts, no leading '/'
  long long size;    // a file's bytes
  uint8_t sha256[kSha256Bytes];
  std::string target;  // a link's target, as readlink gives it
  // A file of more than one block in the present format: kSha256Bytes a block, in order.
  std::vector<uint8_t> blocks;
};

// The blocks a file of `size` bytes fills (the last one partly).
long long ManifestBlocks(long long size);

class DiscManifest {
 public:
  // False, with the reason in *why, for anything but a well-formed manifest.
  bool Parse(const std::string& text, std::string* why);
  // The entry of `path`, or null.
  const ManifestEntry* Find(const std::string& path) const;
  const std::vector<ManifestEntry>& Entries() const { return entries_; }
  // 1 for the first format (no block hashes), 2 for the present one.
  int Version() const { return version_; }

 private:
  std::vector<ManifestEntry> entries_;  // sorted by path, each path once
  int version_ = 0;
};

// A path as the manifest writes it and back; Unescape is false for a malformed escape.
std::string EscapeManifestWord(const std::string& word);
bool UnescapeManifestWord(const std::string& word, std::string* out);
// A path from the disc's root in the manifest's form: not empty, no leading or doubled '/',
// no "." or ".." part.
bool IsManifestPath(const std::string& path);
// One entry as its line (with the line feed); a file's block hashes when it has them.
std::string ManifestLine(const ManifestEntry& entry);
