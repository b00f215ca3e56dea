#include "console_output.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kxmonitor {

#ifdef _WIN32
namespace {
HANDLE consoleOf(std::FILE* out) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out))); }
}  // namespace

bool prepareTerminal(std::FILE* out) {
    const HANDLE console = consoleOf(out);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;  // a file or a pipe
    // Consoles older than Windows 10 do not take escape sequences: plain lines there.
    if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT))
        return false;
    SetConsoleOutputCP(CP_UTF8);
    return true;
}

int terminalWidth(std::FILE* out) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(consoleOf(out), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}
#else
bool prepareTerminal(std::FILE* out) { return isatty(fileno(out)) == 1; }

int terminalWidth(std::FILE* out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}
#endif

}  // namespace kxmonitor
