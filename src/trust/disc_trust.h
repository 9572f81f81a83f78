// Signed discs: a device that holds Ed25519 public keys in layout::kUpdateKeyFolder takes what it reads from
// the disc only when the disc's manifest is signed by one of them and the file read is the
// one the manifest lists. A device without keys reads every disc as it always did: each check
// here then passes without reading anything.
//
// A check that fails refuses the disc for the rest of the run: its reason is printed, the
// refusal sound is queued (once), nothing more from the disc is played, and the run writes
// nothing and hands over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "layout/device_layout.h"
#include "trust/manifest.h"
#include "trust/signature.h"

// Reads the device's keys, then the disc's manifest and its signature: once, before the
// program starts its threads and before anything else of the disc is read. False when the
// disc is refused (printed; the sound is said by SayDiscRefused once the player runs).
bool CheckDiscSignature();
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
// True when the manifest lists a file or link at `path`: a disc that lacks it was altered.
bool DiscListsPath(const char* path);

// The disc folder `folder` ("/cdrom/..."), links followed, holds every entry the manifest
// lists in it for which `counted` is true, when `seen` such entries were found there (each of
// them checked to be listed).
bool DiscFolderWhole(const char* folder, size_t seen, bool (*counted)(const char* name));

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
