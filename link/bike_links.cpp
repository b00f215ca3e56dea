#include "link/bike_links.h"

#include "link/connection.h"
#include "link/port_write.h"
#include "protocols/bgapi.h"
#include "protocols/ble_link.h"
#include "protocols/command_protocol.h"
#include "protocols/connected_bike.h"
#include "protocols/tilde_receiver.h"

namespace kx {

namespace {

// A wired bike counts as connected at once.
void startTilde(BikeState& state, const BikeAddress*) {
    state.connected = 1;
    bikeReady = 1;
    tildeLink = 1;
}

void startCommand(BikeState& state, const BikeAddress*) {
    dropPartialCommandMessage();  // no reader runs yet
    state.connected = 1;
    state.hardwareType = 3;
    bikeReady = 1;
    commandLink = 1;
    typeThreeBike = 1;
}

// The dongle: BGAPI goes out through this port, and the link starts scanning.
void startWireless(BikeState& state, const BikeAddress* wanted) {
    state.connected = 0;
    bgapiOutput = portWriteMessage;
    bleReset();
    hardwareType = 0;
    firmwareVersion = 0;
    const std::uint8_t* address = wanted ? wanted->bytes : nullptr;
    bleStartLink(address, address);
}

bool receiveTilde(std::uint8_t b) {
    receiveTildeByte(b);
    return true;
}

bool receiveCommand(std::uint8_t b) {
    receiveCommandByte(b);
    return true;
}

void closeWiredLink() {}  // a wired bike is told nothing

constexpr BikeLink kBikeLinks[] = {
    {TildeSerial, 22, startTilde, receiveTilde, closeWiredLink},
    {CommandSerial, 8, startCommand, receiveCommand, closeWiredLink},
    // Record length 1 until the bike reports its hardware type.
    {BleDongle, 1, startWireless, bgapiReceiveByte, bleClose},
};

}  // namespace

const BikeLink& bikeLinkOf(std::int32_t kind) {
    for (const BikeLink& link : kBikeLinks)
        if (link.kind == kind) return link;
    return kBikeLinks[2];  // not reached: discovery opens no other kind
}

const BikeLink& activeBikeLink() {
    return bikeLinkOf(tildeLink ? TildeSerial : commandLink ? CommandSerial : BleDongle);
}

}  // namespace kx
