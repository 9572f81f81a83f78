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

}  // namespace sim
