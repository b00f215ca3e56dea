#include "protocols/bgapi_messages.h"

#include "protocols/ble_handlers.h"

namespace kx {

namespace {

struct RowFacts {
    std::uint8_t header[4];
    std::uint32_t parameterTypes;
};

constexpr RowFacts rowFacts[kBgapiMessageCount] = {
#define KX_BGAPI_ROW(row, kind, name, h0, h1, h2, h3, types) {{h0, h1, h2, h3}, types},
#include "protocols/bgapi_message_rows.inc"
#undef KX_BGAPI_ROW
};

struct Handled {
    std::uint8_t row;
    BgapiHandler handler;
};

constexpr Handled handledRows[] = {
    {kResponseConnectionDisconnect, onDisconnectResponse},
    {kResponseAttclientReadByHandle, onReadByHandleResponse},
    {kResponseAttclientReadByGroupType, onAttclientCommandResponse},
    {kResponseAttclientFindInformation, onAttclientCommandResponse},
    {kResponseAttclientAttributeWrite, onAttclientCommandResponse},
    {kResponseGapSetMode, onSetModeResponse},
    {kResponseGapEndProcedure, onEndProcedureResponse},
    {kResponseGapSetScanParameters, onSetScanParametersResponse},
    {kResponseHardwareSetSoftTimer, onSetSoftTimerResponse},
    {kEventSystemProtocolError, onSystemProtocolError},
    {kEventAttributesValue, onAttributesValue},
    {kEventConnectionStatus, onConnectionStatus},
    {kEventConnectionDisconnected, onConnectionDisconnected},
    {kEventAttclientProcedureCompleted, onProcedureCompleted},
    {kEventAttclientAttributeValue, onAttributeValue},
    {kEventGapScanResponse, onScanResponse},
    {kEventAttclientGroupFound, onGroupFound},
    {kEventAttclientFindInformationFound, onInformationFound},
};

constexpr std::array<BgapiMessageDef, kBgapiMessageCount> buildTable() {
    std::array<BgapiMessageDef, kBgapiMessageCount> table{};
    for (int i = 0; i < kBgapiMessageCount; ++i) {
        const RowFacts& f = rowFacts[i];
        table[i] = BgapiMessageDef{
            {f.header[0], f.header[1], f.header[2], f.header[3]}, f.parameterTypes, ignoreMessage};
    }
    for (const Handled& h : handledRows) table[h.row].handler = h.handler;
    return table;
}

constexpr bool isEvent(const BgapiMessageDef& m) { return (m.header[0] & 0x80) != 0; }

// Responses are rows 105-209; commands share their headers but are never received.
constexpr std::array<BgapiClassRows, kBgapiClassCount> buildClasses(
    const std::array<BgapiMessageDef, kBgapiMessageCount>& table, bool events) {
    std::array<BgapiClassRows, kBgapiClassCount> classes{};
    for (auto& c : classes)
        for (auto& r : c.rows) r = kNoRow;
    const int first = events ? kEventSystemBoot : kResponseSystemReset;
    const int end = events ? kBgapiMessageCount : kEventSystemBoot;
    for (int i = first; i < end; ++i) {
        const BgapiMessageDef& m = table[i];
        if (isEvent(m) != events || m.header[2] >= kBgapiClassCount || m.header[3] >= kBgapiMaxIdsPerClass)
            throw "message table row outside the lookup";  // fails the constant evaluation
        BgapiClassRows& c = classes[m.header[2]];
        c.rows[m.header[3]] = static_cast<std::uint8_t>(i);
        if (m.header[3] >= c.count) c.count = static_cast<std::uint8_t>(m.header[3] + 1);
    }
    return classes;
}

}  // namespace

constexpr std::array<BgapiMessageDef, kBgapiMessageCount> bgapiMessages = buildTable();
constexpr std::array<BgapiClassRows, kBgapiClassCount> responseClasses = buildClasses(bgapiMessages, false);
constexpr std::array<BgapiClassRows, kBgapiClassCount> eventClasses = buildClasses(bgapiMessages, true);

namespace {

// Byte 1 of every row's header is the size of its fixed part, and every
// command fits the sender's buffer.
constexpr bool headersMatchTypes() {
    for (const BgapiMessageDef& m : bgapiMessages) {
        std::size_t size = 0;
        for (std::uint32_t t = m.parameterTypes; t != 0; t >>= 4) size += bgapiEncodedSize(t & 0xF);
        if (size != m.header[1] || 4 + size > kBgapiSendBufferSize) return false;
    }
    return true;
}
static_assert(headersMatchTypes());

}  // namespace

}  // namespace kx
