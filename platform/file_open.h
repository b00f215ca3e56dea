#pragma once
// Files named by the host: their paths are UTF-8 text on every platform.
#include <cstdio>

namespace kx {

// Opens the file at `utf8Path` for reading, in binary mode; null when it
// cannot be opened. On Windows the path is converted to UTF-16 and opened
// with the wide API, so that a name outside the ANSI code page opens too; a
// path that is not valid UTF-8 opens nothing there.
std::FILE* openFileForReading(const char* utf8Path);

}  // namespace kx
