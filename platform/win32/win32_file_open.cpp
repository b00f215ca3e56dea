#include <windows.h>

#include <string>

#include "platform/file_open.h"

namespace kx {

std::FILE* openFileForReading(const char* utf8Path) {
    // With -1 the count includes the NUL, which the conversion writes too.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, nullptr, 0);
    if (length <= 0) return nullptr;
    // A path of usual length needs no allocation.
    wchar_t local[MAX_PATH];
    std::wstring longPath;
    wchar_t* wide = local;
    if (length > MAX_PATH) {
        longPath.resize(static_cast<std::size_t>(length));
        wide = longPath.data();
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, wide, length) != length)
        return nullptr;
    return _wfopen(wide, L"rb");
}

}  // namespace kx
