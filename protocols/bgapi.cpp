#include "protocols/bgapi.h"

#include <atomic>

#include "core/diagnostics.h"
#include "protocols/bgapi_channel.h"
#include "protocols/bgapi_messages.h"

namespace kx {

namespace {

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

bool takeOne(auto& counter) {
    auto n = counter.load(std::memory_order_relaxed);
    while (n > 0 && !counter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
    return n > 0;
}

}  // namespace

// The row of the header in rxHeader_, or kNoRow for a message that does not exist.
std::uint8_t BgapiChannel::rowOfHeader() const {
    const std::uint8_t messageClass = rxHeader_[2];
    const std::uint8_t id = rxHeader_[3];
    if (messageClass >= kBgapiClassCount) return kNoRow;
    const BgapiClassRows& rows = lookupFor(rxHeader_[0])[messageClass];
    return id < rows.count ? rows.rows[id] : kNoRow;
}

bool BgapiChannel::protocolError() {
    diag("BT Error");
    parserState_ = 0;
    return false;
}

void BgapiChannel::noteResponse(std::uint8_t responseRow) {
    if (!takeOne(awaited_[responseRow - kCommandRows])) return;
    takeOne(unanswered_);
    answers_.fetch_add(1, std::memory_order_release);
}

// Judged as soon as the header is in, so that a header read from the middle
// of a message (a port opened while the dongle talks, bytes lost) cannot make
// the receiver swallow the next messages as its payload: an unknown message,
// or a payload longer than the message's parameters can fill, is an error at
// once. A shorter one is taken; its missing fields read as absent.
bool BgapiChannel::headerFits(std::uint8_t row) const {
    if (row == kNoRow) return false;
    const BgapiMessageDef& def = bgapiMessages[row];
    return rxHeader_[1] <= def.header[1] || hasArray(def.parameterTypes);
}

// The message in rxHeader_ and rxPayload_ is complete; its header fitted.
bool BgapiChannel::dispatch() {
    if (!(rxHeader_[0] & 0x80)) noteResponse(rxRow_);
    parserState_ = kHandlerRunning;
    bgapiMessages[rxRow_].handler(BgapiPayload(rxPayload_, rxHeader_[1]));
    if (parserState_ == kHandlerFailed) return protocolError();
    parserState_ = 0;
    return true;
}

void BgapiChannel::sendArguments(std::uint8_t row, const BgapiArgument* arguments, std::size_t count) {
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

    const BgapiOutput out = output.load();
    if (out == nullptr) return;
    // Every command is answered by its response, except the resets: the dongle restarts instead.
    if (row != kCommandSystemReset && row != kCommandDfuReset) {
        awaited_[row].fetch_add(1, std::memory_order_relaxed);
        sent_.fetch_add(1, std::memory_order_relaxed);
        unanswered_.fetch_add(1, std::memory_order_release);
    }
    out(static_cast<std::uint8_t>(4 + def.header[1]), message, arrayLength,
        arrayLength ? arrayBytes : nullptr);
}

bool BgapiChannel::receiveByte(std::uint8_t b) {
    if (resetRequested_.load(std::memory_order_acquire) != 0 && resetRequested_.exchange(0) != 0)
        resetReceiver();
    if (parserState_ >= 0 && parserState_ < 4) {
        if (parserState_ == 0 && !canStartHeader(b)) return true;  // not a header: look on
        rxHeader_[parserState_++] = b;
        if (parserState_ < 4) return true;
        rxRow_ = rowOfHeader();
        if (!headerFits(rxRow_)) return protocolError();
        if (rxHeader_[1] == 0) return dispatch();
        return true;
    }
    // Only byte 1 gives the length: no message is longer than 255 payload bytes.
    const std::int32_t i = parserState_ - 4;
    rxPayload_[i] = b;
    if (i == rxHeader_[1] - 1) return dispatch();
    ++parserState_;
    return true;
}

void BgapiChannel::noteMessageCutShort() { messageCutShort_.store(true, std::memory_order_relaxed); }

bool BgapiChannel::takeMessageCutShort() {
    return messageCutShort_.load(std::memory_order_relaxed) && messageCutShort_.exchange(false);
}

void BgapiChannel::requestReceiverReset() { resetRequested_.store(1, std::memory_order_release); }

std::int32_t BgapiChannel::unansweredCommands() const { return unanswered_.load(std::memory_order_acquire); }

std::uint32_t BgapiChannel::answersReceived() const { return answers_.load(std::memory_order_acquire); }

std::uint32_t BgapiChannel::commandsSent() const { return sent_.load(std::memory_order_relaxed); }

void BgapiChannel::forgetUnanswered() {
    for (auto& count : awaited_) count.store(0, std::memory_order_relaxed);
    unanswered_.store(0, std::memory_order_release);
}

void BgapiChannel::resetReceiver() {
    parserState_ = 0;
    rxRow_ = kNoRow;
    for (auto& b : rxHeader_) b = 0;
    for (auto& b : rxPayload_) b = 0;
}

void BgapiChannel::reportProtocolError() { parserState_ = kHandlerFailed; }

// The free functions of bgapi.h: the plugin's dongle channel.
void bgapiSendArguments(std::uint8_t row, const BgapiArgument* arguments, std::size_t count) {
    dongleBgapi().sendArguments(row, arguments, count);
}
bool bgapiReceiveByte(std::uint8_t b) { return dongleBgapi().receiveByte(b); }
void bgapiResetReceiver() { dongleBgapi().resetReceiver(); }
void bgapiRequestReceiverReset() { dongleBgapi().requestReceiverReset(); }
std::int32_t bgapiUnansweredCommands() { return dongleBgapi().unansweredCommands(); }
void bgapiForgetUnanswered() { dongleBgapi().forgetUnanswered(); }
std::uint32_t bgapiAnswersReceived() { return dongleBgapi().answersReceived(); }
std::uint32_t bgapiCommandsSent() { return dongleBgapi().commandsSent(); }
void bgapiNoteMessageCutShort() { dongleBgapi().noteMessageCutShort(); }
bool bgapiTakeMessageCutShort() { return dongleBgapi().takeMessageCutShort(); }
void bgapiReportProtocolError() { dongleBgapi().reportProtocolError(); }

void onSystemProtocolError(BgapiPayload payload) {
    diag("Protocol error: %x\n", payload.u16(0));
    bgapiReportProtocolError();
}

void ignoreMessage(BgapiPayload) {}

}  // namespace kx
