/*
 * Reads manifest text into a sorted list of entries and writes entries back as lines. Parse takes
 * the format from the first line, then gives each later line to ParseEntry, which splits it at
 * blanks and checks it field by field. Sizes, hashes and escaped bytes have one accepted spelling,
 * so ManifestLine turns a parsed entry back into exactly the line it came from. Find's binary
 * search depends on the strictly rising path order that Parse enforces.
 */
#include "trust/manifest.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool NeedsEscape(unsigned char byte) {
  return byte <= ' ' || byte == '%' || byte >= 0x7F;
}

// Blanks are not merged: a doubled or trailing one yields an empty word, so "link a b " has four
// words and ParseEntry refuses it.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at <= line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// A size in decimal digits only, no sign, no leading zero but for 0 itself.
bool ParseSize(const std::string& word, long long* size) {
  // Fifteen digits keep the value below 10^15, so neither this sum nor the block arithmetic done
  // with the size later can overflow.
  if (word.empty() || word.size() > 15 || (word.size() > 1 && word[0] == '0')) return false;
  long long value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *size = value;
  return true;
}

bool ParseSha256(const std::string& word, uint8_t* out) {
  if (word.size() != 2 * kSha256Bytes) return false;
  for (size_t i = 0; i < kSha256Bytes; ++i) {
    // Lowercase only: one hash has one spelling.
    const char hi = word[2 * i], lo = word[2 * i + 1];
    if (!IsLowerHex(hi) || !IsLowerHex(lo)) return false;
    out[i] = static_cast<uint8_t>(HexValue(hi) * 16 + HexValue(lo));
  }
  return true;
}

// Returns false in every case, so a caller can set the reason and leave in one statement.
bool Fail(std::string* why, size_t line, const char* what) {
  char text[80];
  std::snprintf(text, sizeof text, "line %zu: %s", line, what);
  *why = text;
  return false;
}

// A file's block hashes: one word, 64 lowercase hex digits for each of its blocks.
bool ParseBlocks(const std::string& word, long long size, std::vector<uint8_t>* blocks) {
  const long long count = ManifestBlocks(size);
  // Comparing lengths before the resize bounds the allocation by text really present: a huge size
  // with a short word fails here. 131073 bytes make 3 blocks, so the word must have 192 digits.
  if (static_cast<long long>(word.size()) != count * 2 * static_cast<long long>(kSha256Bytes))
    return false;
  blocks->resize(static_cast<size_t>(count) * kSha256Bytes);
  for (long long i = 0; i < count; ++i)
    if (!ParseSha256(word.substr(static_cast<size_t>(i) * 2 * kSha256Bytes, 2 * kSha256Bytes),
                     blocks->data() + i * kSha256Bytes))
      return false;
  return true;
}

bool ParseEntry(const std::string& line, int version, ManifestEntry* entry, const char** what) {
  std::vector<std::string> words = Words(line);
  if (words.size() < 3) return (*what = "too few fields", false);
  if (!UnescapeManifestWord(words[1], &entry->path) || !IsManifestPath(entry->path))
    return (*what = "bad path", false);
  if (words[0] == "file" && (words.size() == 4 || words.size() == 5)) {
    entry->kind = ManifestEntry::kFile;
    if (!ParseSize(words[2], &entry->size)) return (*what = "bad size", false);
    if (!ParseSha256(words[3], entry->sha256)) return (*what = "bad SHA-256", false);
    // The present format gives every file of more than one block its block hashes, and no
    // other file any: one file has one line.
    const bool blocked = version >= 2 && ManifestBlocks(entry->size) > 1;
    // In format 2, 65536 bytes are one block and need four fields; 65537 bytes are two and need
    // five. In format 1 a fifth field is refused whatever the size.
    if (words.size() != (blocked ? 5u : 4u)) return (*what = "block hashes wrong", false);
    if (blocked && !ParseBlocks(words[4], entry->size, &entry->blocks))
      return (*what = "bad block hashes", false);
    return true;
  }
  if (words[0] == "link" && words.size() == 3) {
    entry->kind = ManifestEntry::kLink;
    entry->size = 0;
    // The target is not held to IsManifestPath, since a relative one such as "../gener/upd011.m"
    // is valid.
    if (!UnescapeManifestWord(words[2], &entry->target) || entry->target.empty())
      return (*what = "bad link target", false);
    return true;
  }
  return (*what = "unknown entry", false);
}

}  // namespace

long long ManifestBlocks(long long size) {
  // Rounds up: 0 bytes give 0 blocks, 1 and 65536 give 1, 65537 gives 2.
  return (size + kManifestBlockBytes - 1) / kManifestBlockBytes;
}

std::string EscapeManifestWord(const std::string& word) {
  std::string out;
  for (char c : word) {
    // Unsigned first: where char is signed, a byte such as 0xC3 would be negative and index
    // outside the digits. As it is, it becomes "%C3".
    unsigned char byte = static_cast<unsigned char>(c);
    if (!NeedsEscape(byte)) {
      out += c;
      continue;
    }
    out += '%';
    out += "0123456789ABCDEF"[byte >> 4];
    out += "0123456789ABCDEF"[byte & 0xF];
  }
  return out;
}

// On false, *out may hold the part decoded so far.
bool UnescapeManifestWord(const std::string& word, std::string* out) {
  out->clear();
  for (size_t i = 0; i < word.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(word[i]);
    if (byte != '%') {
      if (NeedsEscape(byte)) return false;  // one spelling per word
      *out += word[i];
      continue;
    }
    if (i + 2 >= word.size()) return false;
    // Uppercase only, as EscapeManifestWord writes it: one byte has one spelling.
    if (!IsUpperHex(word[i + 1]) || !IsUpperHex(word[i + 2])) return false;
    int hi = HexValue(word[i + 1]), lo = HexValue(word[i + 2]);
    unsigned char decoded = static_cast<unsigned char>(hi * 16 + lo);
    // "%41" is refused because 'A' stands for itself, and "%00" because no path can contain a zero
    // byte.
    if (decoded == 0 || !NeedsEscape(decoded)) return false;
    *out += static_cast<char>(decoded);
    i += 2;
  }
  return true;
}

bool IsManifestPath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    // An empty part means a doubled '/', as in "a//b".
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

std::string ManifestLine(const ManifestEntry& entry) {
  std::string line = (entry.kind == ManifestEntry::kFile ? "file " : "link ") +
                     EscapeManifestWord(entry.path) + " ";
  if (entry.kind == ManifestEntry::kLink) return line + EscapeManifestWord(entry.target) + "\n";
  line += std::to_string(entry.size) + " ";
  for (uint8_t byte : entry.sha256) {
    line += kHexDigits[byte >> 4];
    line += kHexDigits[byte & 0xF];
  }
  // Block hashes are written whenever the entry has them; the size is not consulted, so whoever
  // fills an entry must keep ParseEntry's rule.
  if (!entry.blocks.empty()) line += ' ';
  for (uint8_t byte : entry.blocks) {
    line += kHexDigits[byte >> 4];
    line += kHexDigits[byte & 0xF];
  }
  return line + "\n";
}

// After false, entries read before the bad line remain, so the list counts only when this returns
// true.
bool DiscManifest::Parse(const std::string& text, std::string* why) {
  entries_.clear();
  version_ = 0;
  if (text.size() > kLargestManifest) return Fail(why, 0, "too large");
  size_t at = 0, number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A text cut off in its last line is caught here.
    if (end == std::string::npos) return Fail(why, number + 1, "no line feed at the end");
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (++number == 1) {
      if (line == kManifestHeader)
        version_ = 2;
      else if (line == kManifestHeaderV1)
        version_ = 1;
      else
        return Fail(why, number, "not a disc manifest");
      continue;
    }
    ManifestEntry entry{};
    const char* what = "";
    if (!ParseEntry(line, version_, &entry, &what)) return Fail(why, number, what);
    // Sorted and each path once: a path has one entry, whichever one a reader finds first.
    if (!entries_.empty() && entries_.back().path >= entry.path)
      return Fail(why, number, "out of order or twice");
    // The order compared is that of unescaped paths: "a b" comes before "a!b", although its
    // written form "a%20b" would sort after it.
    entries_.push_back(std::move(entry));
  }
  // A header with no entries after it is accepted; only an empty text fails here.
  if (number == 0) return Fail(why, 1, "empty");
  return true;
}

// Takes the unescaped path. The pointer leads into entries_, so another Parse makes it invalid.
const ManifestEntry* DiscManifest::Find(const std::string& path) const {
  auto it =
      std::lower_bound(entries_.begin(), entries_.end(), path,
                       [](const ManifestEntry& e, const std::string& p) { return e.path < p; });
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}
