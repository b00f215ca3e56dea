#pragma once
// Host side of the BLE dongle's BGAPI serial protocol (version 1): the sender,
// the byte-at-a-time receiver and the output hook. Every message is a 4-byte
// header (byte 0 bit 7 set for events, byte 1 the payload length, 2 class,
// 3 id) and a little-endian payload; the table of messages is bgapi_messages.h.
// The functions here work on the plugin's dongle channel.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/shared.h"

namespace kx {

// The payload of one received message. Fields are read only from the bytes
// that arrived: a field past the end reads as absent.
class BgapiPayload {
public:
    constexpr BgapiPayload(const std::uint8_t* bytes, std::uint8_t length) : bytes_(bytes), length_(length) {}

    const std::uint8_t* bytes() const { return bytes_; }
    std::uint8_t length() const { return length_; }
    // The first `count` bytes arrived.
    bool holds(std::size_t count) const { return count <= length_; }
    std::uint8_t u8(std::size_t offset) const { return offset < length_ ? bytes_[offset] : 0; }
    std::uint16_t u16(std::size_t offset) const {
        return static_cast<std::uint16_t>(u8(offset) | (u8(offset + 1) << 8));
    }

    struct Array {
        const std::uint8_t* data;
        std::uint8_t length;
    };
    // The byte array whose length byte is at `offset`: as many bytes as it
    // claims, but never more than the message holds.
    Array array(std::size_t offset) const {
        if (offset >= length_) return Array{bytes_ + length_, 0};
        const std::size_t present = length_ - offset - 1;
        const std::size_t claimed = bytes_[offset];
        return Array{bytes_ + offset + 1, static_cast<std::uint8_t>(claimed < present ? claimed : present)};
    }

private:
    const std::uint8_t* bytes_;
    std::uint8_t length_;
};

// What the receiver calls for a complete response or event (reader thread).
using BgapiHandler = void (*)(BgapiPayload payload);

// The output hook: header and fixed part, then the array parameter's bytes.
using BgapiOutput = void (*)(std::uint8_t firstLength, const std::uint8_t* first, std::uint16_t secondLength,
                             const std::uint8_t* second);

// The dongle's channel (protocols/bgapi_channel.h): its output hook,
// installed when the dongle's connection is made, and its sender's and
// receiver's state. The plugin holds the one the functions below work on
// (plugin/plugin.cpp).
class BgapiChannel;
BgapiChannel& dongleBgapi();

// One argument of bgapiSend: an integer (scalars, array lengths) or a
// pointer (a 6-byte address, an array's bytes).
struct BgapiArgument {
    std::uint32_t value = 0;
    const std::uint8_t* bytes = nullptr;

    template <class Integer,
              std::enable_if_t<std::is_integral_v<Integer> || std::is_enum_v<Integer>, int> = 0>
    constexpr BgapiArgument(Integer v) : value(static_cast<std::uint32_t>(v)) {}
    constexpr BgapiArgument(const std::uint8_t* p) : bytes(p) {}
};

// Serialises the command of table row `row` from `arguments` (in parameter
// order; an array takes its length, then its bytes) and hands it to the hook.
// Missing arguments count as 0 (an all-zero address, an empty array).
void bgapiSendArguments(std::uint8_t row, const BgapiArgument* arguments, std::size_t count);

template <class... Arguments>
void bgapiSend(std::uint8_t row, Arguments... arguments) {
    const std::array<BgapiArgument, sizeof...(Arguments)> list{BgapiArgument(arguments)...};
    bgapiSendArguments(row, list.data(), list.size());
}

// Reader thread: one received byte; false when a protocol error was detected
// while handling it ("BT Error" has been printed). A byte that cannot start a
// header is passed over; an unknown message, or one longer than its
// parameters, is an error as soon as its header is in.
bool bgapiReceiveByte(std::uint8_t b);

// Back to the start of a header, with header and payload buffers zeroed.
void bgapiResetReceiver();

// Any thread: the receiver starts again at a header before its next byte.
void bgapiRequestReceiverReset();

// Commands sent since the count was last forgotten that their own response
// (same class and id) has not answered yet; the resets are never answered.
std::int32_t bgapiUnansweredCommands();
void bgapiForgetUnanswered();
// Answers received so far (wraps): a change shows the dongle answering.
std::uint32_t bgapiAnswersReceived();
// Commands sent so far that await an answer (wraps): a change shows a new wait.
std::uint32_t bgapiCommandsSent();

// Any thread, from the output hook: the port took only a part of a message,
// and the dongle waits for the rest. Taken by the link's supervision, which
// brings the link up again.
void bgapiNoteMessageCutShort();
bool bgapiTakeMessageCutShort();

// A handler reports a protocol error by calling this before it returns.
void bgapiReportProtocolError();

// Handler of system_protocol_error: prints the reason and reports an error.
void onSystemProtocolError(BgapiPayload payload);

// Handler of every row nobody acts on.
void ignoreMessage(BgapiPayload payload);

}  // namespace kx
