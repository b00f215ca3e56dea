#pragma once
// The BLE link's BGAPI handlers, one per row it acts on (reader thread).
#include "protocols/bgapi.h"

namespace kx {

void onDisconnectResponse(BgapiPayload payload);
void onReadByHandleResponse(BgapiPayload payload);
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

}  // namespace kx
