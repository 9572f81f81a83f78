// Where the device and its update disc keep what the program reads and writes, and how much
// of each is read: written once, for the program, for disc-check (which must read a disc
// exactly as the program does) and, through `disc-check --layout`, for the Python tools.
#pragma once

#include <cstddef>
#include <cstring>

namespace layout {

// ---- The update disc ----
inline constexpr char kDisc[] = "/cdrom";
inline constexpr char kDiscFolder[] = "/cdrom/";  // a path on the disc begins so
inline constexpr char kDiscLanguageFile[] = "/cdrom/language.dat";  // the prompt language
inline constexpr char kDiscEraseFile[] = "/cdrom/erase.dat";        // chooses the erase run
inline constexpr char kDiscSerialOnlyFile[] = "/cdrom/serialonly.dat";  // the serial-only run
inline constexpr char kDiscSerialFile[] = "/cdrom/serial.dat";  // a serial number to write
inline constexpr char kDiscVersionFile[] = "/cdrom/kel/version.dat";  // the firmware's version
inline constexpr char kDiscBootLoaderImage[] = "/cdrom/kel/flh0";
inline constexpr char kDiscKernelImage[] = "/cdrom/kel/flh1";
// The root image: this one when present, else the one named after the prompt language.
inline constexpr char kDiscRootImage[] = "/cdrom/kel/update.img";
inline constexpr char kDiscLanguageRootImageFormat[] = "/cdrom/kel/%s.img";
// A language folder's message set and its version ("%s": the folder).
inline constexpr char kDiscMessageSetFormat[] = "/cdrom/%s/message";
inline constexpr char kDiscMessageVersionFormat[] = "/cdrom/%s/message/version.dat";
// A prompt: folder, message id, file kind ("mp3" or "m"; see messages/message_files.h).
inline constexpr char kDiscPromptFormat[] = "/cdrom/%s/%s.%s";
// The mount point or a path below it ("/cdrom", "/cdrom/kel"; not "/cdromx").
inline bool IsDiscPath(const char* path) {
  const size_t mount = sizeof kDisc - 1;
  return std::strncmp(path, kDisc, mount) == 0 && (path[mount] == '\0' || path[mount] == '/');
}
// A disc path as the disc's own tree names it: "/cdrom/kel/flh0" -> "kel/flh0".
constexpr const char* OnDisc(const char* discPath) { return discPath + sizeof kDiscFolder - 1; }
// The folder of prompts every language falls back on.
inline constexpr char kGenericPromptFolder[] = "gener";

// A language folder: five characters, the third '-' ("fr-fr").
inline constexpr size_t kLanguageNameBytes = 5;
inline bool IsLanguageFolderName(const char* name) {
  return std::strlen(name) == kLanguageNameBytes && name[2] == '-';
}

// ---- The device ----
inline constexpr char kRoot[] = "/";
inline constexpr char kLanguageFile[] = "/language.dat";  // the installed prompt language
inline constexpr char kManualFile[] = "/manual.dat";      // installed with a message set
// A message set's two files that go to the root, not into the message folder.
inline constexpr char kLanguageFileName[] = "language.dat";
inline constexpr char kManualFileName[] = "manual.dat";
inline constexpr char kMessageFolder[] = "/message";     // the installed message set
inline constexpr char kMessageFileFormat[] = "/message/%s";
inline constexpr char kMessageVersionFile[] = "/message/version.dat";
inline constexpr char kFirmwareVersionFile[] = "/kel/version.dat";  // the installed firmware
inline constexpr char kMainApplication[] = "/kel/kel1";  // what the device is handed back to
// The public keys of the discs this device trusts (none: it takes unsigned discs).
inline constexpr char kUpdateKeyFolder[] = "/etc/update-keys";

// Flash partitions: boot loader (holding the serial record), kernel, root file system
// (mounted at "/"), settings. Written in blocks of kFlashBlockBytes.
inline constexpr char kBootLoaderPartition[] = "/dev/flh0";
inline constexpr char kKernelPartition[] = "/dev/flh1";
inline constexpr char kRootPartition[] = "/dev/flh2";
inline constexpr char kSettingsPartition[] = "/dev/flh3";
inline constexpr char kRootFileSystemType[] = "ext2";
inline constexpr long kFlashBlockBytes = 65536;
inline constexpr int kPartitionCount = 4;
inline constexpr const char* kPartitions[kPartitionCount] = {
    kBootLoaderPartition, kKernelPartition, kRootPartition, kSettingsPartition};
// Blocks of each partition on the usual device: what disc-check assumes when no device is
// named, and what make-device makes unless told otherwise.
inline constexpr long kUsualPartitionBlocks[kPartitionCount] = {4, 32, 256, 2};

// The serial number record: three 32-bit numbers, in the device's byte order (little
// endian), at bytes 16 to 27 of the boot loader partition's first block.
inline constexpr long kSerialRecordOffset = 16;
inline constexpr size_t kSerialRecordBytes = 12;

// ---- How many bytes of each control file are read; the rest is never looked at ----
inline constexpr size_t kLanguageTextBytes = kLanguageNameBytes;  // language.dat: a folder name
inline constexpr size_t kVersionTextBytes = 19;  // version.dat of the firmware: "X.Y.Z"
inline constexpr size_t kSerialTextBytes = 13;   // serial.dat, serialonly.dat: "NN-NNNN-NNNNN"
inline constexpr size_t kMessageVersionBytes = 4;  // message/version.dat of a message set

// Room the message install gives a path it builds and a link target it keeps (with the NUL).
inline constexpr size_t kInstallPathBytes = 300;
inline constexpr size_t kLinkTargetBytes = 32;

}  // namespace layout
