#pragma once
// Platform services behind the host queries: the performance counter, the
// debugger output, the graphics driver and headset runtime versions, and the
// keyboard state.
#include <cstddef>
#include <cstdint>

namespace kx {

class HostSystem {
public:
    virtual ~HostSystem() = default;
    // Counter ticks per second; false when the platform has no performance counter.
    virtual bool counterFrequency(std::int64_t& ticksPerSecond) = 0;
    // The performance counter: monotonic ticks.
    virtual std::int64_t counter() = 0;
    // Writes a NUL-terminated text to the debugger output.
    virtual void debugOutput(const char* text) = 0;
    // Reads the first video controller's driver version into `buffer` (NUL-terminated);
    // leaves the buffer as it was when the version cannot be read.
    virtual void graphicsDriverVersion(char* buffer, std::size_t size) = 0;
    // Reads the headset runtime's version text; false when absent.
    virtual bool headsetRuntimeVersion(char* buffer, std::size_t size) = 0;
    // True while the key with this virtual-key code is down (as the calling thread saw it).
    virtual bool keyDown(int virtualKey) = 0;
};

HostSystem& host();
// Installs a host system (tests); null restores the platform's.
void setHostSystem(HostSystem* system);
HostSystem& platformHostSystem();

}  // namespace kx
