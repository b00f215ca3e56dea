#include "protocols/bgapi.h"

#include <atomic>

#include "core/diagnostics.h"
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
std::uint8_t rxRow = kNoRow;  // the table row of rxHeader, found when the header is in

// A reset request from the host thread (the link's answer watchdog), taken
// before the next byte.
std::atomic<std::uint8_t> resetRequested{0};

std::atomic<bool> messageCutShort{false};

// Commands sent and not yet answered by their own response, by command row
// and in all, and every answer received. A response that answers no command
// sent (one taken from the middle of another message) is not an answer.
constexpr int kCommandRows = kResponseSystemReset;
std::atomic<std::uint16_t> awaited[kCommandRows];
std::atomic<std::int32_t> unanswered{0};
std::atomic<std::uint32_t> answers{0};
std::atomic<std::uint32_t> sent{0};

const BgapiClassRows* lookupFor(std::uint8_t header0) {
    return (header0 & 0x80) ? eventClasses.data() : responseClasses.data();
}

// Byte 0 of every header: bit 7 the message type, bits 6-3 the technology
// (0, Bluetooth Smart), bits 2-0 high length bits, which are not used.
bool canStartHeader(std::uint8_t b) { return (b & 0x78) == 0; }

bool hasArray(std::uint32_t types) {
    for (; types != 0; types >>= 4) {
        const std::uint32_t code = types & 0xF;
        if (code == BgapiByteArray || code == BgapiString || code == BgapiLongByteArray) return true;
    }
    return false;
}

// The row of the header in rxHeader, or kNoRow for a message that does not exist.
std::uint8_t rowOfHeader() {
    const std::uint8_t messageClass = rxHeader[2];
    const std::uint8_t id = rxHeader[3];
    if (messageClass >= kBgapiClassCount) return kNoRow;
    const BgapiClassRows& rows = lookupFor(rxHeader[0])[messageClass];
    return id < rows.count ? rows.rows[id] : kNoRow;
}

bool protocolError() {
    diag("BT Error");
    parserState = 0;
    return false;
}

bool takeOne(auto& counter) {
    auto n = counter.load(std::memory_order_relaxed);
    while (n > 0 && !counter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
    return n > 0;
}

void noteResponse(std::uint8_t responseRow) {
    if (!takeOne(awaited[responseRow - kCommandRows])) return;
    takeOne(unanswered);
    answers.fetch_add(1, std::memory_order_release);
}

// Judged as soon as the header is in, so that a header read from the middle
// of a message (a port opened while the dongle talks, bytes lost) cannot make
// the receiver swallow the next messages as its payload: an unknown message,
// or a payload longer than the message's parameters can fill, is an error at
// once. A shorter one is taken; its missing fields read as absent.
bool headerFits(std::uint8_t row) {
    if (row == kNoRow) return false;
    const BgapiMessageDef& def = bgapiMessages[row];
    return rxHeader[1] <= def.header[1] || hasArray(def.parameterTypes);
}

// The message in rxHeader and rxPayload is complete; its header fitted.
bool dispatch() {
    if (!(rxHeader[0] & 0x80)) noteResponse(rxRow);
    parserState = kHandlerRunning;
    bgapiMessages[rxRow].handler(BgapiPayload(rxPayload, rxHeader[1]));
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
    if (output == nullptr) return;
    // Every command is answered by its response, except the resets: the dongle restarts instead.
    if (row != kCommandSystemReset && row != kCommandDfuReset) {
        awaited[row].fetch_add(1, std::memory_order_relaxed);
        sent.fetch_add(1, std::memory_order_relaxed);
        unanswered.fetch_add(1, std::memory_order_release);
    }
    output(static_cast<std::uint8_t>(4 + def.header[1]), message, arrayLength,
           arrayLength ? arrayBytes : nullptr);
}

bool bgapiReceiveByte(std::uint8_t b) {
    if (resetRequested.load(std::memory_order_acquire) != 0 && resetRequested.exchange(0) != 0)
        bgapiResetReceiver();
    if (parserState >= 0 && parserState < 4) {
        if (parserState == 0 && !canStartHeader(b)) return true;  // not a header: look on
        rxHeader[parserState++] = b;
        if (parserState < 4) return true;
        rxRow = rowOfHeader();
        if (!headerFits(rxRow)) return protocolError();
        if (rxHeader[1] == 0) return dispatch();
        return true;
    }
    // Only byte 1 gives the length: no message is longer than 255 payload bytes.
    const std::int32_t i = parserState - 4;
    rxPayload[i] = b;
    if (i == rxHeader[1] - 1) return dispatch();
    ++parserState;
    return true;
}

void bgapiNoteMessageCutShort() { messageCutShort.store(true, std::memory_order_relaxed); }

bool bgapiTakeMessageCutShort() {
    return messageCutShort.load(std::memory_order_relaxed) && messageCutShort.exchange(false);
}

void bgapiRequestReceiverReset() { resetRequested.store(1, std::memory_order_release); }

std::int32_t bgapiUnansweredCommands() { return unanswered.load(std::memory_order_acquire); }

std::uint32_t bgapiAnswersReceived() { return answers.load(std::memory_order_acquire); }

std::uint32_t bgapiCommandsSent() { return sent.load(std::memory_order_relaxed); }

void bgapiForgetUnanswered() {
    for (auto& count : awaited) count.store(0, std::memory_order_relaxed);
    unanswered.store(0, std::memory_order_release);
}

void bgapiResetReceiver() {
    parserState = 0;
    rxRow = kNoRow;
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
