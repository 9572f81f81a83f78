// The bytes of a control file, read and shown as they are.
#pragma once

#include <cstddef>
#include <string>

// At most `limit` bytes of a host file; "" when it cannot be read.
std::string Text(const std::string& hostPath, size_t limit);
// `text` in quotes, every byte that is not printable ASCII written as \n or \xNN: a NUL or a
// line end inside a control file must show in the report, not cut it.
std::string Show(const std::string& text);
