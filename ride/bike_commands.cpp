// KXSetResistance, KXWearingHeadset: only bikes of hardware type 3 take
// commands, the serial one as 0xA0 messages, the wireless one as writes to its
// command attribute. Every other bike gets nothing.
#include "ride/bike_commands.h"

#include "KXPlugin.h"
#include "link/capture.h"
#include "link/connection.h"
#include "link/reader_thread.h"
#include "plugin/export_boundary.h"
#include "protocols/ble_link.h"
#include "protocols/command_protocol.h"
#include "protocols/connected_bike.h"

namespace kx {

std::uint8_t resistanceLevel = 26;

namespace {

constexpr std::uint8_t kHighestLevel = 25;

}  // namespace

}  // namespace kx

using namespace kx;

extern "C" KX_API void KXSetResistance(uint8_t level) try {
    captureMarker(CaptureMarker::Resistance, level);
    if (level > kHighestLevel) level = kHighestLevel;
    if (level == resistanceLevel) return;
    // Remembered even when nothing can be sent, so the same level asked again
    // later is not sent then either.
    resistanceLevel = level;

    // The serial bike carries both flags: test its own first.
    if (commandLink)
        sendCommandResistance(level);
    else if (typeThreeBike)
        bleSendResistance(level, portAway());
} catch (...) {
    exportFailed("KXSetResistance");
}

extern "C" KX_API void KXWearingHeadset(KXBool worn) try {
    captureMarker(CaptureMarker::Headset, worn ? 1 : 0);
    if (commandLink)
        sendCommandHeadset(worn != 0);
    else if (typeThreeBike)
        bleSendHeadset(worn != 0, portAway());
} catch (...) {
    exportFailed("KXWearingHeadset");
}
