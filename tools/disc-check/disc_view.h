// How disc-check shows a disc folder and a device folder to the program's own parsers.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <string>

#include "layout/device_layout.h"

// `disc` becomes /cdrom; `device` (or nothing, when "") the device's root file system.
void SetDiscView(const std::string& disc, const std::string& device);
// The host path of a path as the device names it ("" for a device file with no device).
std::string HostPath(const char* devicePath);

// The view's answers to the seam's calls that name a path (disc_seam.cpp hands them on), with
// the results and errno of the system calls they stand for.
namespace disc_view {
int Open(const char* path, int flags, mode_t mode);
FILE* Fopen(const char* path, const char* mode);
bool RealPath(const char* path, char* resolved, size_t size);
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
DIR* OpenDir(const char* path);
struct dirent* ReadDir(DIR* dir);
int CloseDir(DIR* dir);
int ChDir(const char* path);
int StatVfs(const char* path, struct statvfs* st);
ssize_t ReadLink(const char* path, char* buf, size_t size);
}  // namespace disc_view
