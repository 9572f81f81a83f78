// Signed discs: a device that holds Ed25519 public keys in layout::kUpdateKeyFolder takes what it reads from
// the disc only when the disc's manifest is signed by one of them and the file read is the
// one the manifest lists. A device without keys reads every disc as it always did: each check
// here then passes without reading anything.
//
// A check that fails refuses the disc for the rest of the run: its reason is printed, the
// refusal sound is queued (once), nothing more from the disc is played, and the run writes
// nothing and hands over.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "layout/device_layout.h"
#include "trust/manifest.h"
#include "trust/signature.h"

// Reads the device's keys, then the disc's manifest and its signature: once, before the
// program starts its threads and before anything else of the disc is read. False when the
// disc is refused (printed; the sound is said by SayDiscRefused once the player runs).
bool CheckDiscSignature();
// The same with `keys` taken as the device's (the disc makers' check: the device's own
// judgement of a disc with the keys given).
bool CheckDiscSignatureWith(const std::vector<PublicKey>& keys);
// Why the disc was refused (the first reason printed); "" while it is not.
std::string DiscRefusalReason();
bool DiscKeysInstalled();
bool DiscRefused();
// Refuses the disc, printing why, and says so.
void RefuseDisc(const std::string& why);
// Says the refusal when the disc is refused, once a run, through the reaction set below.
void SayDiscRefused();
// What the device does once a disc is refused: its sound, and the end of any wait for a key
// (the run then hands over). Set by the program before its threads start, so that the checks
// here, which the player calls, know nothing of sound or keys.
using RefusalReaction = void (*)();
void SetRefusalReaction(RefusalReaction react);

// The file at `path` ("/cdrom/..."), its links followed, is the one the manifest lists:
// from its bytes in memory, or read from the disc here.
bool DiscBytesSigned(const char* path, const uint8_t* bytes, size_t size);
bool DiscFileSigned(const char* path);
// The link at `path` itself is listed with the target it has on the disc.
bool DiscLinkSigned(const char* path);
// True when the manifest lists a file or link at `path`, its links followed as a read follows
// them: a disc that lacks it was altered.
bool DiscListsPath(const char* path);

// The disc folder `folder` ("/cdrom/..."), links followed, holds exactly the entries the
// manifest lists in it for which `counted` is true: `seen` are the names of those found there
// (each of them checked to be listed). The same count with other names is not whole.
bool DiscFolderWhole(const char* folder, const std::vector<std::string>& seen,
                     bool (*counted)(const char* name));

// Before anything is said: on a device with keys, the file at `path` is as the manifest lists
// it by what shows without reading it (there when listed, listed when there, a regular file of
// the listed size). False, the disc refused, otherwise; true on a device without keys.
bool DiscFileAsListed(const char* path);
// Before a menu offers it: on a device with keys, the disc folder `folder` holds exactly the
// entries the manifest lists in it for which `counted` is true, each as listed by what shows
// without reading it (a file's kind and size, a link's target). False, the disc refused,
// otherwise; true on a device without keys. Its bytes are checked when they are used.
bool DiscFolderAsListed(const char* folder, bool (*counted)(const char* name));
// The name to open for `path`: on a device with keys the file behind its signed links, the
// same one the manifest's entry is found by; else `path` itself.
std::string DiscOpenPath(const char* path);

// A key file of the device's key folder: any name ending in ".pub" (".pub" itself too).
bool IsKeyFileName(const char* name);

// The one door for the small files of the disc (control, version, serial, language and
// prompt files): each is read whole into memory once, checked there (on a device with keys,
// against the manifest, its links followed as for the lookup), and used from those bytes; no
// caller opens the disc path again.
enum class DiscRead {
  kRead,     // `bytes` hold the file, checked
  kAbsent,   // no such file, and the signed disc has none either
  kFailed,   // a device without keys: not a regular file, too large or unreadable (printed)
  kRefused,  // the disc is refused (printed and said): nothing of it may be used
};
DiscRead ReadDiscFile(const char* path, size_t limit, std::vector<uint8_t>* bytes);

// A whole read from `fd`: until `size` bytes or the end of the file; -1 for a read error.
ssize_t ReadFull(int fd, void* bytes, size_t size);

// An image read twice through one descriptor: the pre-flight pass gives every flash block in
// order (Add), is checked whole (Passes: on a device with keys against the manifest, block by
// block where it lists block hashes) and keeps each block's SHA-256; the write pass checks
// each block against them in the buffer that is then written (BlockMatches), so that no byte
// the first pass did not see reaches flash, on a device without keys too.
class ImageBlockCheck {
 public:
  explicit ImageBlockCheck(const char* path);
  void Add(const void* bytes, size_t size);  // one whole block, the last one partly
  bool Passes(long long bytes);
  bool BlockMatches(long long index, const void* bytes, size_t size) const;
  long long Bytes() const { return bytes_; }

 private:
  std::string path_;
  bool wholeHash_;  // a device with keys and a manifest without block hashes for it
  Sha256 hash_;
  std::vector<uint8_t> blocks_;
  long long bytes_ = 0;
};

// A file checked while it is read for another purpose (an image read whole before it is
// written): Add every byte in order, then Passes with the count.
class DiscFileCheck {
 public:
  explicit DiscFileCheck(const char* path);
  void Add(const void* bytes, size_t size);
  bool Passes(long long bytes);

 private:
  std::string path_;
  bool active_;
  Sha256 hash_;
};
