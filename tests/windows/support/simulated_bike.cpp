#include "windows/support/simulated_bike.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <thread>

namespace kx::wintest {

namespace {

// Wine's drive Z: is the Unix root.
std::string windowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace

SimulatedBike::SimulatedBike(const std::string& mode) {
    std::string name = "KX_SIM_";
    for (char c : mode) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return;
    const std::string text = value;
    const std::size_t first = text.find('|');
    const std::size_t second = text.find('|', first + 1);
    if (first == std::string::npos || second == std::string::npos) return;
    com_ = static_cast<unsigned>(std::strtoul(text.substr(0, first).c_str(), nullptr, 10));
    control_ = windowsPath(text.substr(first + 1, second - first - 1));
    const std::size_t third = text.find('|', second + 1);
    log_ = windowsPath(text.substr(second + 1, third - second - 1));
    if (third != std::string::npos) kxPortsEntry_ = text.substr(third + 1);
}

bool SimulatedBike::command(const std::string& line) const {
    const HANDLE fifo = CreateFileA(control_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (fifo == INVALID_HANDLE_VALUE) return false;
    const std::string text = line + "\n";
    DWORD written = 0;
    const BOOL ok = WriteFile(fifo, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(fifo);
    return ok && written == text.size();
}

std::string SimulatedBike::log() const {
    const HANDLE file = CreateFileA(log_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    return text;
}

bool SimulatedBike::waitForLog(const std::string& fragment, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (log().find(fragment) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kx::wintest
