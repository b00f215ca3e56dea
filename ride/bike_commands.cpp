// KXSetResistance, KXWearingHeadset: only bikes of hardware type 3 take
// commands, the serial one as 0xA0 messages, the wireless one as writes to its
// command attribute. Every other bike gets nothing.
//
// A command counts as sent only once it was written to a bike that can take
// it. Until then the latest level and the latest headset state are held for
// the connection they were asked in, and sent once when its bike can take
// them: the 0xA0 bike while its port is there, a wireless bike once it
// streams and has identified itself as type 3.
#include "ride/bike_commands.h"

#include "KXPlugin.h"
#include "link/bike_links.h"
#include "link/capture.h"
#include "link/connection.h"
#include "link/sensor_record.h"
#include "plugin/export_boundary.h"

namespace kx {

std::uint8_t resistanceLevel = 26;

namespace {

constexpr std::uint8_t kHighestLevel = 25;

// resistanceLevel has been written to a bike that takes commands: asking for
// it again is a repetition.
bool levelSent = false;

// Host thread only.
struct HeldCommand {
    bool held = false;
    std::uint8_t value = 0;
    std::uint32_t connection = 0;  // the connectionNumber it was asked in
};
HeldCommand heldLevel;
HeldCommand heldHeadset;

// Held only while a connection is active; a new connection starts with
// nothing held (a level dropped unsent is still sent when asked for again).
void hold(HeldCommand& command, std::uint8_t value) {
    if (expectedLength <= 0) return;
    command = {true, value, connectionNumber};
}

void dropStale(HeldCommand& command) {
    if (command.held && (expectedLength <= 0 || command.connection != connectionNumber)) command.held = false;
}

}  // namespace

void sendHeldCommands() {
    dropStale(heldLevel);
    dropStale(heldHeadset);
    if (!heldLevel.held && !heldHeadset.held) return;
    const BikeLink& link = activeBikeLink();
    if (heldLevel.held && link.sendResistance(heldLevel.value)) {
        heldLevel.held = false;
        levelSent = true;
    }
    if (heldHeadset.held && link.sendHeadset(heldHeadset.value != 0)) heldHeadset.held = false;
}

void resetBikeCommands() {
    resistanceLevel = 26;
    levelSent = false;
    heldLevel = {};
    heldHeadset = {};
}

}  // namespace kx

using namespace kx;

extern "C" KX_API void KXSetResistance(uint8_t level) try {
    captureMarker(CaptureMarker::Resistance, level);
    if (level > kHighestLevel) level = kHighestLevel;
    if (level == resistanceLevel && levelSent) return;  // a repetition
    if (level != resistanceLevel) {
        resistanceLevel = level;
        levelSent = false;
    }
    // Held once: a level asked for again while held sends nothing extra.
    hold(heldLevel, level);
    sendHeldCommands();
} catch (...) {
    exportFailed("KXSetResistance");
}

extern "C" KX_API void KXWearingHeadset(KXBool worn) try {
    captureMarker(CaptureMarker::Headset, worn ? 1 : 0);
    hold(heldHeadset, worn ? 1 : 0);
    sendHeldCommands();
} catch (...) {
    exportFailed("KXWearingHeadset");
}
