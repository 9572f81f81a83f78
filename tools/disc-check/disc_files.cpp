// Control files, images, message sets and the disc's entries.
#include "disc_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_paths.h"
#include "disc_view.h"
#include "file_text.h"
#include "layout/device_layout.h"
#include "platform/sys.h"
#include "update/versions.h"
#include "update/serial.h"

namespace {


// Stat follows links, so a link that leads nowhere counts as absent here, as it does for the
// device.
bool Exists(const char* devicePath) {
  struct stat st;
  return sys::Stat(devicePath, &st) == 0;
}

// "N.N.N" with an optional line end: what a version file should hold.
bool IsPlainVersion(const std::string& text) {
  // `digit` tells whether the number being read has a digit yet; each dot clears it. So "1..2"
  // fails at the second dot, and "1.2." fails at the end although it has two dots. Line ends are
  // accepted only when nothing else follows them: "1.2.3\r\n" passes, "1.2.3\n4" does not.
  int dots = 0;
  bool digit = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else if (c == '.' && digit && dots < 2) {
      ++dots;
      digit = false;
    } else if ((c == '\n' || c == '\r') && text.find_first_not_of("\r\n", i) == std::string::npos) {
      break;
    } else {
      return false;
    }
  }
  return dots == 2 && digit;
}

std::string VersionString(const VersionTriple& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

// A partition's size on the given device, else on the usual one.
long PartitionBytes(const CheckOptions& options, int partition, bool* fromDevice) {
  *fromDevice = false;
  // Serves as the answer both without a device folder and when that folder lacks the partition's
  // file; `fromDevice` stays false in both cases, and the report then calls the size assumed.
  const long usual = layout::kUsualPartitionBlocks[partition] * layout::kFlashBlockBytes;
  if (options.device.empty()) return usual;
  struct stat st;
  const std::string path = options.device + layout::kPartitions[partition];
  if (::stat(path.c_str(), &st) != 0) return usual;
  *fromDevice = true;
  return static_cast<long>(st.st_size);
}

// The checks build on each other: the image must exist, be a regular file and open before its size
// is compared. An absent image is no error here, and the first failure ends the check of that
// image.
void CheckImage(const CheckOptions& options, const char* devicePath, int partition,
                DiscReport* report) {
  struct stat st;
  const std::string where = layout::OnDisc(devicePath);
  if (sys::Stat(devicePath, &st) != 0) return;  // no image: that partition is not written
  // Has to come before the open below: opening a named pipe for reading would wait until something
  // writes to it.
  if (!S_ISREG(st.st_mode)) {
    report->Error(where, "not a regular file: the device would copy from it whatever it gives");
    return;
  }
  const int fd = sys::Open(devicePath, O_RDONLY);
  if (fd < 0) {
    report->Error(where, std::string("cannot be read: ") + std::strerror(errno));
    return;
  }
  // The file was opened only to prove that it can be read; its size comes from the Stat above.
  sys::Close(fd);
  bool fromDevice = false;
  const long room = PartitionBytes(options, partition, &fromDevice);
  // Rounds up to whole flash blocks: a file one byte longer than a block counts as two.
  const long blocks =
      (static_cast<long>(st.st_size) + layout::kFlashBlockBytes - 1) / layout::kFlashBlockBytes;
  const std::string sizes = std::to_string(st.st_size) + " bytes, " + std::to_string(blocks) +
                            " blocks of " + std::to_string(layout::kFlashBlockBytes / 1024) +
                            " KiB; partition " + std::to_string(partition) +
                            " holds " + std::to_string(room) + " bytes" +
                            (fromDevice ? "" : " (assumed: give --device for the real size)");
  report->Fact("image " + where, sizes);
  report->images.push_back(
      {where, partition, static_cast<long long>(st.st_size), blocks, room, !fromDevice});
  // Compares whole blocks, not bytes, so an image whose last, partly filled block would reach past
  // the partition's end is reported even when its own bytes would fit.
  if (blocks * layout::kFlashBlockBytes > room)
    report->Error(where, "larger than its partition: " + sizes);
  // An empty image comes to 0 blocks and passes the size test above, so it needs a test of its
  // own.
  if (st.st_size == 0) report->Error(where, "empty: nothing would be written");
}

}  // namespace

// Looks at the disc's version first and at the device's only when a device folder is given. A disc
// version that cannot be read is reported but does not end the check: `disc` starts as 0.0.0 and
// the device half still runs.
void CheckFirmwareVersion(const CheckOptions& options, DiscReport* report) {
  const char* path = layout::kDiscVersionFile;
  const char* where = layout::OnDisc(path);
  VersionTriple disc{};
  if (!ReadVersion(path, &disc)) {
    report->Error(where, "missing or empty: the device says version 0.0.0");
  } else {
    const std::string text = Text(HostPath(path), layout::kVersionTextBytes);
    report->discVersion = VersionString(disc);
    report->Fact("firmware version", VersionString(disc) + " (" + where + " " + Show(text) + ")");
    // Judges the raw text apart from what the parser made of it. If the parser accepts a text such
    // as "1.2", the report shows that text beside the version the device takes from it.
    if (!IsPlainVersion(text))
      report->Error(where, Show(text) +
                                           " is not three numbers separated by '.': "
                                           "the device reads it as " +
                                           VersionString(disc));
  }
  if (options.device.empty()) return;
  VersionTriple installed{};
  if (!ReadVersion(layout::kFirmwareVersionFile, &installed)) {
    report->Fact("device firmware version", "none (no question before writing)");
    return;
  }
  report->deviceVersion = VersionString(installed);
  // Below zero means that the disc is older than the device. Equal versions take the other branch,
  // with no mention of a downgrade.
  if (CompareVersions(&disc, &installed) < 0) {
    report->Fact("device firmware version",
                 VersionString(installed) + ": newer, the user is asked before the downgrade");
  } else {
    report->Fact("device firmware version", VersionString(installed));
  }
}

// The result says whether the disc has a serial file, not whether its content is good: a file the
// device rejects still gives true. CheckDisc uses it to decide whether the digit prompts are
// needed.
bool CheckSerialFile(DiscReport* report) {
  // serial.dat goes before serialonly.dat. With neither on the disc the second name is picked, and
  // the Exists test below then returns false.
  const char* devicePath =
      Exists(layout::kDiscSerialFile) ? layout::kDiscSerialFile : layout::kDiscSerialOnlyFile;
  const char* name = layout::OnDisc(devicePath);
  if (!Exists(devicePath)) return false;
  report->serialFile = name;
  SerialRecord record = {0, 0, 0};
  // The parser is given no path, so the text shown beside its result is read separately, from the
  // file picked above.
  const SerialHandling source = ReadSerialNumber(&record);
  const std::string text = Text(HostPath(devicePath), layout::kSerialTextBytes);
  if (source != SerialHandling::kFromDisc) {
    report->Error(name, Show(text) +
                            " is no serial number to the device: it keeps its own number (from "
                            "its boot loader) and writes that");
    return true;
  }
  report->Fact("serial number", std::to_string(record.first) + " " + std::to_string(record.second) +
                                    " " + std::to_string(record.third) + " (" + name + " " +
                                    Show(text) + "; the user types the last two numbers)");
  // The device's parser reads the text as a C string: a NUL ends it.
  const std::string read = text.substr(0, text.find('\0'));
  // The length is tested before the character, so a text that is too short gives false and nothing
  // past its end is read.
  auto digits = [&](size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
      if (i >= read.size() || !std::isdigit(static_cast<unsigned char>(read[i]))) return false;
    return true;
  };
  // Looks at characters 0 to 1 and 3 to 6. The separator at 2 may be anything and the last group
  // is not looked at: "12-3456" passes, while "1-23456" fails because character 1 is the dash.
  if (!digits(0, 2) || !digits(3, 4))
    report->Error(name, Show(text) +
                            " does not start with 2 digits, a separator and 4 digits "
                            "(NN-NNNN-NNNNN): the device reads " +
                            std::to_string(record.first) + " and " + std::to_string(record.second));
  return true;
}

// The numbers 0, 1 and 2 are indexes into the layout's partition tables, which PartitionBytes
// reads, so they must keep the order of those tables.
void CheckImages(const CheckOptions& options, const std::string& rootImage, DiscReport* report) {
  CheckImage(options, layout::kDiscBootLoaderImage, 0, report);
  CheckImage(options, layout::kDiscKernelImage, 1, report);
  CheckImage(options, rootImage.c_str(), 2, report);
}

namespace {

bool InMessageFolder(const std::string& devicePath) {
  // A set's folder on the disc: "/cdrom/LANG/message" ends in "/message".
  const std::string folder = std::strrchr(layout::kDiscMessageSetFormat, '/');
  // Compares the part just before the last slash. In "/cdrom/EN/message/a" that slash is at 17,
  // and the 8 characters from 9 on are "/message". An entry deeper inside a message folder does
  // not match.
  const size_t slash = devicePath.rfind('/');
  return slash != std::string::npos && slash >= folder.size() &&
         devicePath.compare(slash - folder.size(), folder.size(), folder) == 0;
}

// A link the device cannot follow is a file it takes for absent.
std::string BrokenLink(const std::string& where, int error) {
  std::string why = error == ELOOP ? "the link leads round in a loop" : "the link leads nowhere";
  // rfind from position 0 can match only at the very start, which makes it a prefix test.
  if (where.rfind("kel/", 0) == 0 && where.size() > 4 &&
      where.compare(where.size() - 4, 4, ".img") == 0)
    return why +
           ": the device sees no root image there (without another, no firmware is written "
           "and the language menu starts)";
  if (where == layout::OnDisc(layout::kDiscBootLoaderImage) ||
      where == layout::OnDisc(layout::kDiscKernelImage))
    return why + ": the device sees no image there and leaves its partition as it is";
  return why + ": the device takes it for absent";
}

void CheckLink(const std::string& devicePath, const std::string& where, DiscReport* report) {
  // readlink adds no NUL. The zeroed array and the one byte held back in the call keep the target
  // a proper C string.
  char target[4096] = {};
  if (sys::ReadLink(devicePath.c_str(), target, sizeof target - 1) < 0) return;
  if (InMessageFolder(devicePath)) {
    // Re-created on the device as it is: its target is read there, not on the disc.
    if (std::strlen(target) >= layout::kLinkTargetBytes)
      report->Error(where, "link target of " + std::to_string(std::strlen(target)) +
                               " characters: the install keeps only " +
                               std::to_string(layout::kLinkTargetBytes - 1));
    // "x" stands for any entry name: ResolveLink drops the last part of the link's path and uses
    // only the folder.
    const std::string leads = ResolveLink(std::string(layout::kMessageFolder) + "/x", target);
    if (layout::IsDiscPath(leads.c_str()))
      report->Warning(where, "link into the disc: it leads nowhere once the disc is out");
    return;
  }
  const std::string leads = ResolveLink(devicePath, target);
  if (layout::IsDiscPath(leads.c_str())) {
    // ResolveLink works on text only, so Stat has to follow the rest of the chain. A link to a
    // second, broken link is therefore reported too, and errno tells a loop from a missing target.
    struct stat st;
    if (sys::Stat(leads.c_str(), &st) != 0) report->Error(where, BrokenLink(where, errno));
    return;
  }
  std::string why = "link leaves the disc: on the device it leads to " + leads;
  if (leads == layout::kRoot || leads == layout::kMessageFolder)
    why += " (the device's own folders: choosing it wipes the device's messages)";
  report->Error(where, why);
}

void Walk(const std::string& devicePath, int depth, DiscReport* report) {
  constexpr int kDeepest = 16;
  DIR* dir = sys::OpenDir(devicePath.c_str());
  // The folder is opened before the depth is tested, so it must be closed on this way out too. The
  // disc's top is depth 0; folders at depth 16 are still read, those at 17 are not.
  if (dir == nullptr || depth > kDeepest) {
    if (dir != nullptr) sys::CloseDir(dir);
    return;
  }
  while (struct dirent* entry = sys::ReadDir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = devicePath + "/" + name;
    const std::string where = layout::OnDisc(path.c_str());
    struct stat st;
    // Lstat looks at the link itself. With Stat a link would appear as its target, CheckLink would
    // never be called, and a link to a parent folder would send the walk round in circles.
    if (sys::Lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      CheckLink(path, where, report);
    } else if (S_ISDIR(st.st_mode)) {
      // This folder stays open during the recursion, so one directory handle is held for each
      // level.
      Walk(path, depth + 1, report);
    } else if (!S_ISREG(st.st_mode)) {
      report->Error(where,
                    "neither a regular file, a folder nor a link: the device would "
                    "block or fail reading it");
    }
  }
  sys::CloseDir(dir);
}

}  // namespace

void CheckEntries(const CheckOptions&, DiscReport* report) {
  Walk(layout::kDisc, 0, report);
}
