// Copying one entry of a disc message folder onto the device: a regular file or a link.
#pragma once

// "The message files were not installed", then "the update stops" (upd023, upd019).
void SaySetNotInstalled();

// How the copy of one entry ended.
enum class CopyResult {
  kCopied,
  kSourceFailed,       // the disc's entry cannot be opened or examined, or is no regular file
  kDestinationFailed,  // the device's file or link cannot be made
  kReadFailed,         // a read of the disc's file failed part way
  kWriteFailed,        // a write, or the sync that puts the bytes on the medium, failed
  kNotAsSigned,        // the bytes copied or the link's target are not the ones the disc lists
};

// The copy of one entry, each failure said ("upd023", "upd019").
CopyResult CopyFile(const char* source, const char* destination);
CopyResult CopyLink(const char* source, const char* destination);
// The same, saying nothing, the file's bytes on the medium before it returns; with `discPath`
// (the "/cdrom/..." path of the source) the bytes copied, or the link's target, must be the
// ones the disc's manifest lists on a keyed device: kNotAsSigned (the disc refused) when not.
CopyResult CopyEntryFile(const char* source, const char* destination, const char* discPath);
CopyResult CopyEntryLink(const char* source, const char* destination, const char* discPath);
// One entry of the disc folder (the working directory): a link re-created, a regular file
// copied, a failure said. An entry that cannot be examined any more (the disc was pulled out)
// counts as a failed copy (kSourceFailed).
CopyResult CopyMessageEntry(const char* name, const char* destination);
