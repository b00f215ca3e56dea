#include "link/bike_links.h"

#include "core/port_write.h"
#include "link/connection.h"
#include "link/reader_thread.h"
#include "protocols/bgapi.h"
#include "protocols/bgapi_channel.h"
#include "protocols/ble_link.h"
#include "protocols/command_protocol.h"
#include "protocols/connected_bike.h"
#include "protocols/strap_link.h"
#include "protocols/tilde_receiver.h"

namespace kx {

namespace {

// ---- the tilde bike: streams frames, takes no commands ----

// A wired bike counts as connected at once.
void startTilde(BikeState& state, const BikeAddress*) {
    state.connected = 1;
    connectedBike().bikeReady.store(1);
}

bool receiveTilde(std::uint8_t b) {
    receiveTildeByte(b);
    return true;
}

bool takesNoResistance(std::uint8_t) { return false; }
bool takesNoHeadset(bool) { return false; }

// ---- the 0xA0 bike ----

void startCommand(BikeState& state, const BikeAddress*) {
    dropPartialCommandMessage();  // no reader runs yet
    state.connected = 1;
    state.hardwareType = 3;
    connectedBike().bikeReady.store(1);
    connectedBike().typeThreeBike.store(1);
}

bool receiveCommand(std::uint8_t b) {
    receiveCommandByte(b);
    return true;
}

// The 0xA0 bike takes commands while its port is there.
bool sendCommandBikeResistance(std::uint8_t level) { return !portAway() && sendCommandResistance(level); }
bool sendCommandBikeHeadset(bool worn) { return !portAway() && sendCommandHeadset(worn); }

// ---- the dongle and the wireless bikes behind it ----

// BGAPI goes out through this port, and the link starts scanning.
void startWireless(BikeState& state, const BikeAddress* wanted) {
    state.connected = 0;
    dongleBgapi().output.store(bgapiPortOutput);
    bleReset();
    strapLink().reset();
    connectedBike().hardwareType.store(0);
    connectedBike().firmwareVersion.store(0);
    const std::uint8_t* address = wanted ? wanted->bytes : nullptr;
    bleStartLink(address, address);
}

// The link starts again towards the same bike.
void reopenedWireless() {
    bgapiResetReceiver();
    bleRestartLink();
}

// A write to the bike's command attribute, once it streams as a type 3 bike.
bool sendWirelessCommand(std::uint8_t code, std::uint8_t argument) {
    std::uint8_t connection = kNoConnection;
    if (!bleTakesCommands(portAway(), connection)) return false;
    const std::uint8_t value[2] = {code, argument};
    bleWriteAttribute(connection, kCommandHandle, value, 2);
    return true;
}
bool sendWirelessResistance(std::uint8_t level) { return sendWirelessCommand(kResistanceCode, level); }
bool sendWirelessHeadset(bool worn) { return sendWirelessCommand(kHeadsetCode, worn ? 1 : 0); }

// The strap beside the bike goes with the dongle's port, and with the link.
void cutOffWireless() {
    bleCutOff();
    strapLink().cutOff();
}
void closeWireless() {
    strapLink().close();
    bleClose();
}

// A wired bike is told nothing, keeps no link state over a lost port, and
// its receivers find their next frame by themselves.
void nothingToDo() {}

constexpr BikeLink kBikeLinks[] = {
    {
        .kind = BleDongle,
        .flag = nullptr,
        .description = "Bluegiga Bluetooth Low Energy",
        .hardwareId = {"VID_2458", "PID_0001"},
        .lineSettings = "57600,n,8,1",
        .recordLength = 1,  // until the bike reports its hardware type
        .start = startWireless,
        .receive = bgapiReceiveByte,
        .framingError = bleRestartLink,
        .cutOff = cutOffWireless,
        .reopened = reopenedWireless,
        .keepsBytesOverRelease = false,
        .sendResistance = sendWirelessResistance,
        .sendHeadset = sendWirelessHeadset,
        .close = closeWireless,
    },
    {
        .kind = CommandSerial,
        .flag = &LinkState::commandLink,
        .description = "Prolific USB-to-Serial Comm Port",
        .hardwareId = {"VID_067B", nullptr},
        .lineSettings = "115200,n,8,1",
        .recordLength = 8,
        .start = startCommand,
        .receive = receiveCommand,
        .framingError = nothingToDo,
        .cutOff = nothingToDo,
        .reopened = dropPartialCommandMessage,
        .keepsBytesOverRelease = true,
        .sendResistance = sendCommandBikeResistance,
        .sendHeadset = sendCommandBikeHeadset,
        .close = nothingToDo,
    },
    {
        .kind = TildeSerial,
        .flag = &LinkState::tildeLink,
        .description = "USB Serial Port",
        .hardwareId = {"VID_0403", nullptr},
        .lineSettings = "57600,n,8,1",
        .recordLength = 22,
        .start = startTilde,
        .receive = receiveTilde,
        .framingError = nothingToDo,
        .cutOff = nothingToDo,
        .reopened = nothingToDo,
        .keepsBytesOverRelease = true,
        .sendResistance = takesNoResistance,
        .sendHeadset = takesNoHeadset,
        .close = nothingToDo,
    },
};

}  // namespace

std::span<const BikeLink> bikeLinks() { return kBikeLinks; }

const BikeLink& bikeLinkOf(std::int32_t kind) {
    for (const BikeLink& link : kBikeLinks)
        if (link.kind == kind) return link;
    return kBikeLinks[0];  // not reached: discovery opens no other kind
}

const BikeLink& activeBikeLink() {
    const BikeLink* unflagged = &kBikeLinks[0];
    for (const BikeLink& link : kBikeLinks) {
        if (link.flag == nullptr)
            unflagged = &link;
        else if ((activeLink().*link.flag).load() != 0)
            return link;
    }
    return *unflagged;
}

void bgapiPortOutput(std::uint8_t headerLength, const std::uint8_t* header, std::uint16_t payloadLength,
                     const std::uint8_t* payload) {
    if (!wirelessLink()) return;
    if (!portWriteMessage(headerLength, header, payloadLength, payload)) bgapiNoteMessageCutShort();
}

}  // namespace kx
