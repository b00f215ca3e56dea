#pragma once
// The BLE links' BGAPI handlers, one per row they act on (reader thread). Each
// hands its message to the link it belongs to: the bike's link, or the
// heart-rate strap's beside it.
#include "protocols/bgapi.h"

namespace kx {

class BleLink;

// The link that holds `connection`. A connection no link holds (none made
// yet, or one the dongle numbers afresh) belongs to the bike's link, which
// brings the dongle up.
BleLink& bleLinkWithConnection(std::uint8_t connection);

void onDisconnectResponse(BgapiPayload payload);
void onReadByHandleResponse(BgapiPayload payload);
// read_by_group_type, find_information, attribute_write.
void onAttclientCommandResponse(BgapiPayload payload);
void onSetModeResponse(BgapiPayload payload);
void onEndProcedureResponse(BgapiPayload payload);
void onSetScanParametersResponse(BgapiPayload payload);
void onSetSoftTimerResponse(BgapiPayload payload);
void onAttributesValue(BgapiPayload payload);
void onConnectionStatus(BgapiPayload payload);
void onConnectionDisconnected(BgapiPayload payload);
void onProcedureCompleted(BgapiPayload payload);
void onAttributeValue(BgapiPayload payload);
void onScanResponse(BgapiPayload payload);
void onGroupFound(BgapiPayload payload);
void onInformationFound(BgapiPayload payload);

}  // namespace kx
