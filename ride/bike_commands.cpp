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
#include "link/capture.h"
#include "link/connection.h"
#include "link/reader_thread.h"
#include "link/sensor_record.h"
#include "protocols/ble_link.h"
#include "protocols/command_protocol.h"
#include "protocols/connected_bike.h"

namespace kx {

namespace {

constexpr std::uint8_t kHighestLevel = 25;

// Held only while a connection is active; a new connection starts with
// nothing held (a level dropped unsent is still sent when asked for again).
void hold(HeldCommand& command, std::uint8_t value) {
    if (expectedLength.load() <= 0) return;
    command = {true, value, connectionNumber.load()};
}

void dropStale(HeldCommand& command) {
    if (command.held && (expectedLength.load() <= 0 || command.connection != connectionNumber.load()))
        command.held = false;
}

// The 0xA0 bike takes commands while its port is there.
void sendSerial(BikeCommands& c) {
    if (portAway()) return;
    if (c.heldLevel.held && sendCommandResistance(c.heldLevel.value)) {
        c.heldLevel.held = false;
        c.levelSent = true;
    }
    if (c.heldHeadset.held && sendCommandHeadset(c.heldHeadset.value != 0)) c.heldHeadset.held = false;
}

void sendWireless(BikeCommands& c) {
    std::uint8_t connection = kNoConnection;
    if (!bleTakesCommands(portAway(), connection)) return;
    if (c.heldLevel.held) {
        const std::uint8_t value[2] = {kResistanceCode, c.heldLevel.value};
        bleWriteAttribute(connection, kCommandHandle, value, 2);
        c.heldLevel.held = false;
        c.levelSent = true;
    }
    if (c.heldHeadset.held) {
        const std::uint8_t value[2] = {kHeadsetCode, c.heldHeadset.value};
        bleWriteAttribute(connection, kCommandHandle, value, 2);
        c.heldHeadset.held = false;
    }
}

}  // namespace

void sendHeldCommands(BikeCommands& c) {
    dropStale(c.heldLevel);
    dropStale(c.heldHeadset);
    if (!c.heldLevel.held && !c.heldHeadset.held) return;
    // The serial bike carries both flags: test its own first.
    if (commandLink.load())
        sendSerial(c);
    else if (!tildeLink.load())
        sendWireless(c);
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
