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
#include "core/capture.h"
#include "core/sensor_record.h"
#include "link/bike_links.h"
#include "link/connection.h"

namespace kx {

namespace {

constexpr std::uint8_t kHighestLevel = 25;

// Held only while a connection is active; a new connection starts with
// nothing held (a level dropped unsent is still sent when asked for again).
void hold(HeldCommand& command, std::uint8_t value) {
    if (recordHandOver().expectedLength.load() <= 0) return;
    command = {true, value, activeLink().connectionNumber.load()};
}

void dropStale(HeldCommand& command) {
    if (command.held && (recordHandOver().expectedLength.load() <= 0 ||
                         command.connection != activeLink().connectionNumber.load()))
        command.held = false;
}

}  // namespace

void sendHeldCommands(BikeCommands& c) {
    dropStale(c.heldLevel);
    dropStale(c.heldHeadset);
    if (!c.heldLevel.held && !c.heldHeadset.held) return;
    const BikeLink& link = activeBikeLink();
    if (c.heldLevel.held && link.sendResistance(c.heldLevel.value)) {
        c.heldLevel.held = false;
        c.levelSent = true;
    }
    if (c.heldHeadset.held && link.sendHeadset(c.heldHeadset.value != 0)) c.heldHeadset.held = false;
}

void setResistance(BikeCommands& c, std::uint8_t level) {
    captureMarker(CaptureMarker::Resistance, level);
    if (level > kHighestLevel) level = kHighestLevel;
    if (level == c.resistanceLevel && c.levelSent) return;  // a repetition
    if (level != c.resistanceLevel) {
        c.resistanceLevel = level;
        c.levelSent = false;
    }
    // Held once: a level asked for again while held sends nothing extra.
    hold(c.heldLevel, level);
    sendHeldCommands(c);
}

void wearingHeadset(BikeCommands& c, bool worn) {
    captureMarker(CaptureMarker::Headset, worn ? 1 : 0);
    hold(c.heldHeadset, worn ? 1 : 0);
    sendHeldCommands(c);
}

}  // namespace kx
