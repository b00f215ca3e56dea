#include "protocols/ble_handlers.h"

#include "protocols/ble_link.h"

namespace kx {

namespace {

// Every event about a connection carries it in its first payload byte, and so
// does the answer to a read on one.
constexpr int kConnectionOffset = 0;

BleLink& linkOf(BgapiPayload payload) { return bleLinkWithConnection(payload.u8(kConnectionOffset)); }

}  // namespace

BleLink& bleLinkWithConnection(std::uint8_t connection) {
    if (connection != kNoConnection)
        for (BleLink* link : bleLinks())
            if (link->connectionHandle.load() == connection) return *link;
    return bikeBleLink();
}

// The dongle's own chain (its bring-up and scan) is the bike link's.
void onDisconnectResponse(BgapiPayload) { bikeBleLink().onDisconnectResponse(); }
void onEndProcedureResponse(BgapiPayload) { bikeBleLink().onEndProcedureResponse(); }
void onSetModeResponse(BgapiPayload) { bikeBleLink().onSetModeResponse(); }
void onSetSoftTimerResponse(BgapiPayload) { bikeBleLink().onSetSoftTimerResponse(); }
void onSetScanParametersResponse(BgapiPayload) { bikeBleLink().onSetScanParametersResponse(); }
void onScanResponse(BgapiPayload payload) { bikeBleLink().onScanResponse(payload); }

void onReadByHandleResponse(BgapiPayload payload) { linkOf(payload).onReadByHandleResponse(); }
void onConnectionStatus(BgapiPayload payload) { linkOf(payload).onConnectionStatus(payload); }
void onConnectionDisconnected(BgapiPayload payload) { linkOf(payload).onConnectionDisconnected(payload); }
void onProcedureCompleted(BgapiPayload payload) { linkOf(payload).onProcedureCompleted(payload); }
void onAttributeValue(BgapiPayload payload) { linkOf(payload).onAttributeValue(payload); }
void onAttributesValue(BgapiPayload payload) { linkOf(payload).onAttributesValue(payload); }

}  // namespace kx
