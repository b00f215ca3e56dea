#include <windows.h>

#include "platform/capture_file.h"

namespace kx {

bool readEnvironmentVariable(const char* name, std::string& value) {
    char small[512];
    DWORD n = GetEnvironmentVariableA(name, small, sizeof small);
    if (n == 0) return false;  // not set, or set to nothing: the same to the caller
    if (n < sizeof small) {
        value.assign(small, n);
        return true;
    }
    // Too long for the buffer: n is the size needed, its NUL included.
    std::string text(n, '\0');
    n = GetEnvironmentVariableA(name, text.data(), static_cast<DWORD>(text.size()));
    if (n == 0 || n >= text.size()) return false;
    text.resize(n);
    value = std::move(text);
    return true;
}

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
