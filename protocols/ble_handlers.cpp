#include "protocols/ble_handlers.h"

#include "protocols/ble_link.h"
#include "protocols/strap_link.h"

namespace kx {

namespace {

// Every event about a connection carries it in its first payload byte, and so
// does the answer to a read on one or to a disconnect.
constexpr int kConnectionOffset = 0;

std::uint8_t connectionOf(BgapiPayload payload) { return payload.u8(kConnectionOffset); }

BleLink& linkOf(BgapiPayload payload) { return bleLinkWithConnection(connectionOf(payload)); }

// An event of a connection: the strap's when it holds the connection, else
// its link's.
void toOwner(BgapiPayload payload, void (StrapLink::*toStrap)(BgapiPayload),
             void (BleLink::*toLink)(BgapiPayload)) {
    if (strapLink().holds(connectionOf(payload)))
        (strapLink().*toStrap)(payload);
    else
        (linkOf(payload).*toLink)(payload);
}

}  // namespace

BleLink& bleLinkWithConnection(std::uint8_t connection) {
    if (connection != kNoConnection)
        for (BleLink* link : bleLinks())
            if (link->connectionHandle.load() == connection) return *link;
    return bikeBleLink();
}

// The dongle's own chain (its bring-up and scan) is the bike link's; the
// strap looks at the scan's packets too while it looks for a strap.
void onEndProcedureResponse(BgapiPayload) { bikeBleLink().onEndProcedureResponse(); }
void onSetModeResponse(BgapiPayload) { bikeBleLink().onSetModeResponse(); }
void onSetSoftTimerResponse(BgapiPayload) { bikeBleLink().onSetSoftTimerResponse(); }
void onSetScanParametersResponse(BgapiPayload) { bikeBleLink().onSetScanParametersResponse(); }
void onScanResponse(BgapiPayload payload) {
    bikeBleLink().onScanResponse(payload);
    strapLink().onScanResponse(payload);
}

// A disconnect the strap sent is answered to the strap: the bike link's
// chain moves on only from its own.
void onDisconnectResponse(BgapiPayload payload) {
    if (strapLink().awaitsDisconnectOf(connectionOf(payload)))
        strapLink().onDisconnectResponse();
    else
        bikeBleLink().onDisconnectResponse();
}

void onConnectionStatus(BgapiPayload payload) {
    StrapLink& strap = strapLink();
    const std::uint8_t connection = connectionOf(payload);
    BleLink& link = linkOf(payload);
    if (strap.holds(connection) || (link.connectionHandle.load() != connection && strap.claims(payload)))
        strap.onConnectionStatus(payload);
    else
        link.onConnectionStatus(payload);
}

void onConnectionDisconnected(BgapiPayload payload) {
    StrapLink& strap = strapLink();
    if (strap.holds(connectionOf(payload)) || strap.awaitsDisconnectOf(connectionOf(payload)))
        strap.onConnectionDisconnected(payload);
    else
        linkOf(payload).onConnectionDisconnected(payload);
}

// The answers to a standard device's attribute commands end its procedure
// when they report a failure; the read of the bike's own info is the bike
// link's.
void onAttclientCommandResponse(BgapiPayload payload) {
    toOwner(payload, &StrapLink::onCommandResponse, &BleLink::onCommandResponse);
}

void onReadByHandleResponse(BgapiPayload payload) {
    BleLink& link = linkOf(payload);
    if (strapLink().holds(connectionOf(payload)) || link.standardService.load() != 0)
        onAttclientCommandResponse(payload);
    else
        link.onReadByHandleResponse();
}

void onProcedureCompleted(BgapiPayload payload) {
    toOwner(payload, &StrapLink::onProcedureCompleted, &BleLink::onProcedureCompleted);
}

void onAttributeValue(BgapiPayload payload) {
    toOwner(payload, &StrapLink::onAttributeValue, &BleLink::onAttributeValue);
}

void onGroupFound(BgapiPayload payload) {
    toOwner(payload, &StrapLink::onGroupFound, &BleLink::onGroupFound);
}

void onInformationFound(BgapiPayload payload) {
    toOwner(payload, &StrapLink::onInformationFound, &BleLink::onInformationFound);
}

void onAttributesValue(BgapiPayload payload) { linkOf(payload).onAttributesValue(payload); }

}  // namespace kx
