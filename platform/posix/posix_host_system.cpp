// Host services on Linux: CLOCK_MONOTONIC for the stopwatch, standard error
// for the debugger output.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "platform/host_system.h"

namespace kx {

namespace {

class PosixHostSystem final : public HostSystem {
public:
    bool counterFrequency(std::int64_t& ticksPerSecond) override {
        ticksPerSecond = 1000000000;  // the counter counts nanoseconds
        return true;
    }
    std::int64_t counter() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    void debugOutput(const char* text) override {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
    void graphicsDriverVersion(char*, std::size_t) override {}
    bool headsetRuntimeVersion(char*, std::size_t) override { return false; }
    bool keyDown(int) override { return false; }
};

}  // namespace

HostSystem& platformHostSystem() {
    static PosixHostSystem system;
    return system;
}

}  // namespace kx
