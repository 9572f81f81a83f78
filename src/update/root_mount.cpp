/*
 * Switches the mounted root file system between read-only and writable with one remount call; a
 * failure is only printed, so callers get no result to test.
 */
#include "update/root_mount.h"

#include <cerrno>
#include <cstring>

#include "layout/device_layout.h"
#include "platform/console.h"
#include "platform/sys.h"

namespace {

// MS_MGC_VAL with MS_REMOUNT, and MS_RDONLY for read-only.
constexpr unsigned long kRemountReadWrite = 0xc0ed0020;
constexpr unsigned long kRemountReadOnly = 0xc0ed0021;

}  // namespace

void RemountRoot(RootAccess access, const char* what) {
  const unsigned long flags =
      access == RootAccess::kReadOnly ? kRemountReadOnly : kRemountReadWrite;
  // Linux refuses the read-only remount with EBUSY while a file there is still open for writing,
  // so writers must close theirs first.
  if (sys::Mount(layout::kRootPartition, layout::kRoot, layout::kRootFileSystemType, flags,
                 nullptr) != 0)
    console::Printf("%s: %s\n", what, std::strerror(errno));
}
