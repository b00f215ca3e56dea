#include "platform/file_open.h"

namespace kx {

std::FILE* openFileForReading(const char* utf8Path) { return std::fopen(utf8Path, "rb"); }

}  // namespace kx
