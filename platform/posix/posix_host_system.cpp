// Host services on Linux: CLOCK_MONOTONIC for the stopwatch, standard error
// for the debugger output, the display driver's module version from DRM
// sysfs. There is no headset runtime to ask, and a library without a window
// cannot see the keyboard, so those report nothing.
#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host_system.h"

namespace kx {

// The version of the first display driver that DRM lists (card0, card1, ...)
// whose kernel module reports one: <root>/class/drm/cardN/device/driver/
// module/version. Built-in drivers and most in-tree modules have no version
// file; then nothing is written and the result is false.
bool readDrmDriverVersion(const char* sysfsRoot, char* buffer, std::size_t size) {
    if (size == 0) return false;
    const std::string drm = std::string(sysfsRoot) + "/class/drm";
    std::vector<long> cards;
    if (DIR* dir = opendir(drm.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // "card0" is a device; "card0-HDMI-A-1" one of its connectors.
            const char* name = entry->d_name;
            if (std::strncmp(name, "card", 4) != 0 || name[4] == '\0') continue;
            char* end = nullptr;
            const long number = std::strtol(name + 4, &end, 10);
            if (*end == '\0' && name[4] >= '0' && name[4] <= '9') cards.push_back(number);
        }
        closedir(dir);
    }
    std::sort(cards.begin(), cards.end());
    for (long card : cards) {
        std::ifstream in(drm + "/card" + std::to_string(card) + "/device/driver/module/version");
        std::string version;
        std::getline(in, version);
        while (!version.empty() && (version.back() == ' ' || version.back() == '\r')) version.pop_back();
        if (version.empty()) continue;
        const std::size_t n = std::min(version.size(), size - 1);
        std::memcpy(buffer, version.data(), n);
        buffer[n] = '\0';
        return true;
    }
    return false;
}

namespace {

class PosixHostSystem final : public HostSystem {
public:
    PosixHostSystem() {
        timespec res{};
        if (clock_getres(CLOCK_MONOTONIC, &res) == 0 && res.tv_sec == 0 && res.tv_nsec > 0)
            nanosPerTick_ = res.tv_nsec;
    }

    // One tick is the clock's resolution (1 ns on any current kernel).
    bool counterFrequency(std::int64_t& ticksPerSecond) override {
        ticksPerSecond = kNanosPerSecond / nanosPerTick_;
        return true;
    }
    std::int64_t counter() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (static_cast<std::int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec) / nanosPerTick_;
    }
    void debugOutput(const char* text) override {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
    void graphicsDriverVersion(char* buffer, std::size_t size) override {
        readDrmDriverVersion("/sys", buffer, size);
    }
    bool headsetRuntimeVersion(char*, std::size_t) override { return false; }
    bool keyDown(int) override { return false; }

private:
    static constexpr std::int64_t kNanosPerSecond = 1000000000;
    std::int64_t nanosPerTick_ = 1;
};

}  // namespace

HostSystem& platformHostSystem() {
    static PosixHostSystem system;
    return system;
}

}  // namespace kx
