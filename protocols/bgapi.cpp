#include "protocols/bgapi.h"

#include "plugin/diagnostics.h"
#include "protocols/bgapi_messages.h"

namespace kx {

Shared<BgapiOutput> bgapiOutput{nullptr};

namespace {

// Receiver state, reader thread only (bleReset clears it before a reader runs).
constexpr std::int32_t kHandlerRunning = -1;
constexpr std::int32_t kHandlerFailed = -2;
std::int32_t parserState = 0;
std::uint8_t rxHeader[4];
std::uint8_t rxPayload[256];

const BgapiClassRows* lookupFor(std::uint8_t header0) {
    return (header0 & 0x80) ? eventClasses.data() : responseClasses.data();
}

bool protocolError() {
    diag("BT Error");
    parserState = 0;
    return false;
}

bool dispatch() {
    const std::uint8_t messageClass = rxHeader[2];
    const std::uint8_t id = rxHeader[3];
    if (messageClass >= kBgapiClassCount) return protocolError();
    const BgapiClassRows& rows = lookupFor(rxHeader[0])[messageClass];
    if (id >= rows.count || rows.rows[id] == kNoRow) return protocolError();
    parserState = kHandlerRunning;
    bgapiMessages[rows.rows[id]].handler(BgapiPayload(rxPayload, rxHeader[1]));
    if (parserState == kHandlerFailed) return protocolError();
    parserState = 0;
    return true;
}

}  // namespace

void bgapiSendArguments(std::uint8_t row, const BgapiArgument* arguments, std::size_t count) {
    if (row >= kResponseSystemReset) return;  // only commands are sent
    const BgapiMessageDef& def = bgapiMessages[row];
    std::uint8_t message[kBgapiSendBufferSize];
    for (int i = 0; i < 4; ++i) message[i] = def.header[i];
    std::size_t at = 4;
    std::size_t next = 0;
    auto take = [&]() { return next < count ? arguments[next++] : BgapiArgument(0); };
    const std::uint8_t* arrayBytes = nullptr;
    std::uint16_t arrayLength = 0;

    for (std::uint32_t types = def.parameterTypes; types != 0; types >>= 4) {
        const std::uint32_t code = types & 0xF;
        switch (code) {
            case BgapiByteArray:
            case BgapiString:
            case BgapiLongByteArray: {
                arrayLength = static_cast<std::uint16_t>(take().value);
                arrayBytes = take().bytes;
                if (arrayBytes == nullptr) arrayLength = 0;
                message[at++] = static_cast<std::uint8_t>(arrayLength);
                if (code == BgapiLongByteArray) message[at++] = static_cast<std::uint8_t>(arrayLength >> 8);
                // The header counts the whole payload; lengths past 255 carry into byte 0.
                const std::uint16_t s = static_cast<std::uint16_t>(message[1] + arrayLength);
                message[1] = static_cast<std::uint8_t>(s);
                message[0] = static_cast<std::uint8_t>(message[0] | (s >> 8));
                break;
            }
            case BgapiAddress: {
                const std::uint8_t* address = take().bytes;
                for (int i = 0; i < 6; ++i) message[at++] = address ? address[i] : 0;
                break;
            }
            default: {
                const std::uint32_t v = take().value;
                for (std::size_t i = 0; i < bgapiEncodedSize(code); ++i)
                    message[at++] = static_cast<std::uint8_t>(v >> (8 * i));
                break;
            }
        }
    }

    const BgapiOutput output = bgapiOutput;
    if (output != nullptr)
        output(static_cast<std::uint8_t>(4 + def.header[1]), message, arrayLength,
               arrayLength ? arrayBytes : nullptr);
}

bool bgapiReceiveByte(std::uint8_t b) {
    if (parserState >= 0 && parserState < 4) {
        rxHeader[parserState++] = b;
        if (parserState == 4 && rxHeader[1] == 0) return dispatch();
        return true;
    }
    // Only byte 1 gives the length: no message is longer than 255 payload bytes.
    const std::int32_t i = parserState - 4;
    rxPayload[i] = b;
    if (i == rxHeader[1] - 1) return dispatch();
    ++parserState;
    return true;
}

void bgapiResetReceiver() {
    parserState = 0;
    for (auto& b : rxHeader) b = 0;
    for (auto& b : rxPayload) b = 0;
}

void bgapiReportProtocolError() { parserState = kHandlerFailed; }

void onSystemProtocolError(BgapiPayload payload) {
    diag("Protocol error: %x\n", payload.u16(0));
    bgapiReportProtocolError();
}

void ignoreMessage(BgapiPayload) {}

}  // namespace kx
