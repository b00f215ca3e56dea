#include <windows.h>

#include <string>

#include "platform/file_open.h"

namespace kx {

std::FILE* openFileForReading(const char* utf8Path) {
    // With -1 the count includes the NUL, which the conversion writes too.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, nullptr, 0);
    if (length <= 0) return nullptr;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, wide.data(), length) != length)
        return nullptr;
    return _wfopen(wide.c_str(), L"rb");
}

}  // namespace kx
