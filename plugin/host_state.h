#pragma once
// The host group: the stopwatch, the game's name and the texts the host
// queries hand out. Host's thread only, so the fields are plain.
#include <cstddef>
#include <cstdint>

namespace kx {

struct HostState {
    double ticksPerMillisecond = 1.0;  // performance-counter ticks per millisecond, or 1.0
    std::int64_t stopwatchStart = 0;   // counter value at StartCounter
    char gameName[256] = "unknown";    // KXSetGameName; nothing else reads it
};

// Result buffers of the text exports: the next call of the same export
// overwrites its text. KXInit leaves them alone.
struct HostTexts {
    static constexpr std::size_t kVersionTextSize = 256;
    char driverVersionText[kVersionTextSize] = {};
    char runtimeVersionText[kVersionTextSize] = {};
    char senderText[13] = {};
};

}  // namespace kx
