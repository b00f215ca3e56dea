#pragma once
// The dongle's BGAPI channel: the output hook and the sender's counts, and
// the byte-at-a-time receiver with its buffers. One per dongle; the plugin
// holds the one behind the exports (bgapi.h's free functions work on it).
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/shared.h"
#include "protocols/bgapi.h"
#include "protocols/bgapi_messages.h"

namespace kx {

class BgapiChannel {
public:
    // Host's thread at connect; both threads send through it. While empty,
    // sending does nothing.
    Shared<BgapiOutput> output{nullptr};

    // Either thread: serialises the command of table row `row` and hands it
    // to the output hook (bgapiSendArguments).
    void sendArguments(std::uint8_t row, const BgapiArgument* arguments, std::size_t count);

    // Reader thread: one received byte (bgapiReceiveByte).
    bool receiveByte(std::uint8_t b);
    // Back to the start of a header, with header and payload buffers zeroed.
    void resetReceiver();
    // Any thread: the receiver starts again at a header before its next byte.
    void requestReceiverReset();
    // A handler of the message being dispatched reports a protocol error.
    // The handlers report through bgapiReportProtocolError, which reaches the
    // plugin's channel: the one whose receiver runs them.
    void reportProtocolError();

    std::int32_t unansweredCommands() const;
    void forgetUnanswered();
    std::uint32_t answersReceived() const;
    std::uint32_t commandsSent() const;

    // Any thread: the port took only a part of a message; taken by the link's supervision.
    void noteMessageCutShort();
    bool takeMessageCutShort();

private:
    static constexpr std::int32_t kHandlerRunning = -1;
    static constexpr std::int32_t kHandlerFailed = -2;
    static constexpr int kCommandRows = kResponseSystemReset;

    bool protocolError();
    std::uint8_t rowOfHeader() const;
    bool headerFits(std::uint8_t row) const;
    void noteResponse(std::uint8_t responseRow);
    bool dispatch();

    // The receiver, reader thread only (bleReset clears it before a reader runs).
    std::int32_t parserState_ = 0;
    std::uint8_t rxHeader_[4] = {};
    std::uint8_t rxPayload_[256] = {};
    std::uint8_t rxRow_ = kNoRow;  // the table row of rxHeader_, found when the header is in

    // A reset request from the host's thread (the link's answer watchdog),
    // taken before the next byte.
    std::atomic<std::uint8_t> resetRequested_{0};
    // Either thread, from the output hook; taken by the host's supervision.
    std::atomic<bool> messageCutShort_{false};

    // Both threads: commands sent and not yet answered by their own response,
    // by command row and in all, and every answer received. A response that
    // answers no command sent (one taken from the middle of another message)
    // is not an answer.
    std::atomic<std::uint16_t> awaited_[kCommandRows] = {};
    std::atomic<std::int32_t> unanswered_{0};
    std::atomic<std::uint32_t> answers_{0};
    std::atomic<std::uint32_t> sent_{0};
};

}  // namespace kx
