// Host utilities: the stopwatch, the graphics driver and headset runtime
// versions, the keyboard stand-ins for bike buttons, and the hexadecimal form
// of a bike address. Each is a thin use of the platform's host services.
#include "plugin/host_queries.h"

#include <cstdint>
#include <cstdio>

#include "KXPlugin.h"
#include "platform/host_system.h"
#include "plugin/export_boundary.h"
#include "plugin/plugin.h"

namespace kx {

void scaleStopwatch(HostState& state) {
    std::int64_t frequency = 0;
    if (host().counterFrequency(frequency) && frequency > 0)
        state.ticksPerMillisecond = static_cast<double>(frequency) / 1000.0;
}

}  // namespace kx

using namespace kx;

namespace {

constexpr std::size_t kVersionTextSize = HostTexts::kVersionTextSize;
constexpr const char* kNoHeadsetRuntime = "No Oculus";

// The number-row digit keys that stand in for the bike's direction buttons.
constexpr int kKeyUp = 0x31;
constexpr int kKeyDown = 0x32;
constexpr int kKeyRight = 0x33;
constexpr int kKeyLeft = 0x34;

KXBool keyState(int virtualKey, const char* exportName) noexcept try {
    return host().keyDown(virtualKey) ? 1 : 0;
} catch (...) {
    exportFailed(exportName);
    return 0;
}

}  // namespace

extern "C" KX_API void StartCounter(void) try { plugin.host.stopwatchStart = host().counter(); } catch (...) {
    exportFailed("StartCounter");
}

extern "C" KX_API double GetCounter(KXBool print) try {
    // Wrapping subtraction: a counter that starts near the top of its range
    // still gives the right difference.
    const auto ticks = static_cast<std::int64_t>(static_cast<std::uint64_t>(host().counter()) -
                                                 static_cast<std::uint64_t>(plugin.host.stopwatchStart));
    const double ms = static_cast<double>(ticks) / plugin.host.ticksPerMillisecond;
    if (print) {
        char text[256];
        std::snprintf(text, sizeof text, "%f\n", ms);
        host().debugOutput(text);
    }
    return ms;
} catch (...) {
    exportFailed("GetCounter");
    return 0.0;
}

extern "C" KX_API const char* PCGraphicsDriverVersion(void) try {
    char* text = plugin.texts.driverVersionText;
    host().graphicsDriverVersion(text, kVersionTextSize);
    text[kVersionTextSize - 1] = '\0';
    return text;
} catch (...) {
    exportFailed("PCGraphicsDriverVersion");
    return plugin.texts.driverVersionText;
}

extern "C" KX_API const char* PCOculusVersion(void) try {
    char* text = plugin.texts.runtimeVersionText;
    if (!host().headsetRuntimeVersion(text, kVersionTextSize)) return kNoHeadsetRuntime;
    text[kVersionTextSize - 1] = '\0';
    return text;
} catch (...) {
    exportFailed("PCOculusVersion");
    return kNoHeadsetRuntime;
}

// The four key exports share their boundary in keyState.
extern "C" KX_API KXBool KXButtonUp(void) { return keyState(kKeyUp, "KXButtonUp"); }
extern "C" KX_API KXBool KXButtonDown(void) { return keyState(kKeyDown, "KXButtonDown"); }
extern "C" KX_API KXBool KXButtonRight(void) { return keyState(kKeyRight, "KXButtonRight"); }
extern "C" KX_API KXBool KXButtonLeft(void) { return keyState(kKeyLeft, "KXButtonLeft"); }

extern "C" KX_API const char* KXSenderString(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                                             uint8_t b5) try {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::uint8_t bytes[6] = {b0, b1, b2, b3, b4, b5};
    char* text = plugin.texts.senderText;
    for (int i = 0; i < 6; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    text[12] = '\0';
    return text;
} catch (...) {
    exportFailed("KXSenderString");
    return plugin.texts.senderText;
}
