// KXSetResistance, KXWearingHeadset: only bikes of hardware type 3 take
// commands, the serial one as 0xA0 messages, the wireless one as writes to its
// command attribute. Every other bike gets nothing.
#include "ride/bike_commands.h"

#include "KXPlugin.h"
#include "link/capture.h"
#include "link/port_write.h"
#include "plugin/plugin_state.h"
#include "protocols/ble_link.h"

namespace kx {

std::uint8_t resistanceLevel = 26;

namespace {

constexpr std::uint8_t kHighestLevel = 25;

constexpr std::uint8_t kMessageStart = 0xA0;
constexpr std::uint8_t kSerialResistance = 0x86;
constexpr std::uint8_t kSerialHeadsetOn = 0x87;
constexpr std::uint8_t kSerialHeadsetOff = 0x88;

constexpr std::uint8_t kWirelessResistance = 57;
constexpr std::uint8_t kWirelessHeadset = 58;

}  // namespace

}  // namespace kx

using namespace kx;

extern "C" KX_API void KXSetResistance(uint8_t level) {
    captureMarker(CaptureMarker::Resistance, level);
    if (level > kHighestLevel) level = kHighestLevel;
    if (level == resistanceLevel) return;
    // Remembered even when nothing can be sent, so the same level asked again
    // later is not sent then either.
    resistanceLevel = level;

    // The serial bike carries both flags: test its own first.
    if (commandLink) {
        const std::uint8_t message[] = {kMessageStart, kSerialResistance, level};
        portWriteSerial(message, sizeof message);
    } else if (typeThreeBike) {
        const std::uint8_t value[] = {kWirelessResistance, level};
        bleWriteBikeCommand(value, sizeof value);
    }
}

extern "C" KX_API void KXWearingHeadset(KXBool worn) {
    captureMarker(CaptureMarker::Headset, worn ? 1 : 0);
    if (commandLink) {
        const std::uint8_t message[] = {kMessageStart, worn ? kSerialHeadsetOn : kSerialHeadsetOff};
        portWriteSerial(message, sizeof message);
    } else if (typeThreeBike) {
        const std::uint8_t value[] = {kWirelessHeadset, static_cast<std::uint8_t>(worn ? 1 : 0)};
        bleWriteBikeCommand(value, sizeof value);
    }
}
