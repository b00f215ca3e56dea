#include <windows.h>

#include "platform/capture_file.h"

namespace kx {

CaptureFileHandle openCaptureFile(const char* path, bool append, bool& empty) {
    // Others may read the file while it is written (a developer's tail, a copy).
    HANDLE file = CreateFileA(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kNoCaptureFile;
    LARGE_INTEGER size{};
    empty = !GetFileSizeEx(file, &size) || size.QuadPart == 0;
    return reinterpret_cast<CaptureFileHandle>(file);
}

bool writeCaptureFile(CaptureFileHandle file, const std::uint8_t* data, std::size_t size) {
    HANDLE h = reinterpret_cast<HANDLE>(file);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

void closeCaptureFile(CaptureFileHandle file) {
    if (file != kNoCaptureFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace kx
