// Faults of ordinary files and folders of the simulated device, named by the path the
// device sees (a relative path is taken from the working directory):
//   open:PATH              opening PATH fails (EACCES)
//   read-error:PATH[:OFF]  reads of PATH fail (EIO), from byte offset OFF on (0)
//   write-error:PATH       writes to PATH fail (ENOSPC)
//   opendir:PATH           the folder PATH cannot be listed (EIO)
//   remove:PATH            PATH cannot be removed (EBUSY)
//   lstat:PATH             lstat of PATH fails (EIO)
//   readlink:PATH          the link PATH cannot be read (EIO)
//   symlink:PATH           no link can be created at PATH (EIO)
//   disc-change:PATH:N[:OFF]  from the N-th read of PATH on (1-based; a read of the file is
//                          a pass over it from its first byte: each open, or a rewind to 0),
//                          its bytes from offset OFF (0) on are served with their lowest bit
//                          flipped, as a worn disc or a drive serving other bytes does.
//                          Digits stay digits, so a changed serial or version still parses.
#pragma once

#include <sys/types.h>

#include <string>

namespace sim {

// True (errno set, the fault logged) when fault `name` is injected for `path`.
bool FileFault(const char* name, const char* path, int error);

// Descriptors of ordinary files, so that reads and writes find their faults.
void RememberFile(int fd, const std::string& devicePath);
void ForgetFile(int fd);
bool ReadFault(int fd);
bool WriteFault(int fd, size_t count);
// After a read of `got` bytes at offset `at` of `fd` into `bytes`: a disc-change fault alters
// them in place.
void ChangeRead(int fd, off_t at, void* bytes, ssize_t got);
bool ChangesReads(int fd);
// The bytes a whole-file read of `path` gives (its pass counted), when a disc-change fault
// names it: for stdio reads. False when none does.
bool ChangedContents(const char* path, std::string* contents);

}  // namespace sim
