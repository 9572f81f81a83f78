// What the program reads from the update disc and the device, and how much of each: written
// once, for the program and for disc-check, which must read them exactly as the program does.
#pragma once

#include <cstddef>

namespace layout {

// Where the update disc is mounted.
inline constexpr char kDisc[] = "/cdrom";

// How many bytes of each control file are read; the rest is never looked at.
inline constexpr size_t kLanguageTextBytes = 5;  // language.dat: a folder name
inline constexpr size_t kVersionTextBytes = 19;  // version.dat of the firmware: "X.Y.Z"
inline constexpr size_t kSerialTextBytes = 13;   // serial.dat, serialonly.dat: "NN-NNNN-NNNNN"
inline constexpr size_t kMessageVersionBytes = 4;  // message/version.dat of a message set

// Room the message install gives a path it builds and a link target it keeps (with the NUL).
inline constexpr size_t kInstallPathBytes = 300;
inline constexpr size_t kLinkTargetBytes = 32;

}  // namespace layout
