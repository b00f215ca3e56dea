#include "console_output.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kxmonitor {

namespace {

void writeBytes(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace

#ifdef _WIN32
namespace {
HANDLE consoleOf(std::FILE* out) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out))); }
}  // namespace

bool prepareTerminal(std::FILE* out) {
    const HANDLE console = consoleOf(out);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;  // a file or a pipe
    // Consoles older than Windows 10 do not take escape sequences: plain lines there.
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) != 0;
}

int terminalWidth(std::FILE* out) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(consoleOf(out), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

std::wstring wideText(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide > 0 ? wide : 0), L'\0');
    if (wide > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), wide);
    return text;
}

void writeScreen(std::FILE* out, const std::string& utf8) {
    const HANDLE console = consoleOf(out);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return writeBytes(out, utf8);
    // Whatever stdio holds goes first, so the two kinds of writes keep their order.
    std::fflush(out);
    const std::wstring text = wideText(utf8);
    // A console takes a bounded amount per call on older systems: a page at most in each.
    constexpr std::size_t kChunk = 8192;
    for (std::size_t at = 0; at < text.size();) {
        DWORD written = 0;
        const auto n = static_cast<DWORD>(text.size() - at < kChunk ? text.size() - at : kChunk);
        if (!WriteConsoleW(console, text.data() + at, n, &written, nullptr) || written == 0) return;
        at += written;
    }
}
#else
bool prepareTerminal(std::FILE* out) { return isatty(fileno(out)) == 1; }

int terminalWidth(std::FILE* out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void writeScreen(std::FILE* out, const std::string& utf8) { writeBytes(out, utf8); }
#endif

}  // namespace kxmonitor
