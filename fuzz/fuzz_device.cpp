#include "fuzz_device.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/sim/sim.h"

namespace fuzzdevice {
namespace {

std::string gRoot;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void RemoveInside(const std::string& folder) {
  // Depth first, the folder itself last; it is made again by Clear.
  ::nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void RemoveRoot() {
  if (!gRoot.empty()) RemoveInside(gRoot);
}

void MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', gRoot.size() + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0755);
}

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

void Start() {
  if (!gRoot.empty()) return;
  struct stat st;
  const char* base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
  // A unique name, not the process id: a fuzzer killed by a timeout leaves its folder behind,
  // and a later fuzzer given the same id must not stop on it.
  std::string pattern = std::string(base) + "/updater-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Fail(pattern.c_str());
  gRoot = pattern;
  std::atexit(RemoveRoot);
  sim::Config config;
  config.deviceDir = gRoot;
  config.speed = 1e6;  // the program's sleeps take no real time
  if (!sim::Configure(config)) std::abort();
  if (std::freopen("/dev/null", "w", stdout) == nullptr) Fail("/dev/null");
}

void Clear() {
  RemoveInside(gRoot);
  if (::mkdir(gRoot.c_str(), 0755) != 0) Fail(gRoot.c_str());
}

void WriteFile(const std::string& devicePath, const void* data, size_t size) {
  std::string path = gRoot + devicePath;
  MakeParents(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail(path.c_str());
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) Fail(path.c_str());
  ::close(fd);
}

void WriteFile(const std::string& devicePath, const std::string& text) {
  WriteFile(devicePath, text.data(), text.size());
}

void MakeFolder(const std::string& devicePath) {
  std::string path = gRoot + devicePath + "/";
  MakeParents(path);
}

std::string EntryName(const std::string& bytes) {
  std::string name;
  for (char c : bytes) {
    if (c == '\0') continue;
    name += c == '/' ? '_' : c;
  }
  if (name.empty() || name == "." || name == "..") name += "_";
  return name;
}

}  // namespace fuzzdevice
