// Device paths to the PC's paths under the device folder (paths.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// Path mapping: "/cdrom/x" -> DEVICE/cdrom/x; a relative path is taken from the working
// directory inside the device folder. Links and ".." are resolved as the device's kernel
// resolves them with the device folder for "/" (platform/folder_view.h; the last link only
// when `followLast`), so the result never leaves it. With no device folder, or a working
// directory outside it, the path is used as it is. A path whose lookup fails (a loop, a
// missing folder on the way) maps to a name that is not there.
std::string MapPath(const char* path, bool followLast = true);
// The same into `out` (`room` bytes), allocating nothing; false, with the kernel's errno
// (ELOOP, ENOENT, ENOTDIR, ENAMETOOLONG), when the lookup fails or the path does not fit.
bool MapPathInto(const char* path, bool followLast, char* out, size_t room);
// The device path with every link and ".." resolved ("/cdrom/nl-be/message" -> "/message"
// when nl-be links to "..").
std::string ResolvedDevicePath(const char* path);
// The path as the device sees it: absolute paths as they are, relative ones joined to the
// working directory inside the device folder ("upd001.m" in DEVICE/message ->
// "/message/upd001.m"). Faults name their files this way.
std::string DevicePath(const char* path);
// True for paths on the device's root file system (not /cdrom, /dev or /proc).
bool OnRootTree(const char* path);

}  // namespace sim
