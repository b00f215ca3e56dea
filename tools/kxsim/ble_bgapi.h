#pragma once
// The dongle's side of BGAPI v1: the table of commands it understands (with
// the size of each response), a byte-at-a-time command parser, a builder for
// the messages it sends and a readable form of a command for the event log.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "tools/kxsim/device_model.h"

namespace kxsim::ble {

using BleAddress = std::array<std::uint8_t, 6>;

// BGAPI parameter type codes.
enum BgapiType : std::uint8_t {
    U8 = 2,
    I8 = 3,
    U16 = 4,
    I16 = 5,
    U32 = 6,
    I32 = 7,
    U8Array = 8,
    String = 9,
    Address = 10,
    U16Array = 11,
};

struct BgapiCommand {
    std::uint8_t messageClass;
    std::uint8_t id;
    const char* name;               // class and message, e.g. "gap_discover"
    std::uint32_t parameterTypes;   // 4-bit type codes, first parameter lowest
    std::uint8_t fixedLength;       // payload bytes, an array counted as its length byte(s)
    std::uint8_t responseLength;    // payload bytes of the response (its arrays empty)
    bool responseEchoesConnection;  // the response starts with the command's connection
};

// All 105 commands of BGAPI v1, by class then id.
std::span<const BgapiCommand> bgapiCommands();
const BgapiCommand* findBgapiCommand(std::uint8_t messageClass, std::uint8_t id);

// Collects one message from the host. The payload length is header byte 1
// plus bits 0-2 of header byte 0 times 256, so commands longer than 255
// payload bytes are framed correctly.
class BgapiCommandParser {
public:
    // True when `byte` completed a message; header() and payload() then hold it
    // until the next call.
    bool feed(std::uint8_t byte);

    const std::array<std::uint8_t, 4>& header() const { return header_; }
    const Bytes& payload() const { return payload_; }
    bool isEvent() const { return (header_[0] & 0x80) != 0; }

private:
    std::array<std::uint8_t, 4> header_{};
    std::size_t headerBytes_ = 0;
    std::size_t payloadLength_ = 0;
    Bytes payload_;
};

// Builds the payload of a message the dongle sends, little-endian.
class BgapiPayload {
public:
    BgapiPayload& u8(std::uint32_t value);
    BgapiPayload& u16(std::uint32_t value);
    BgapiPayload& u32(std::uint32_t value);
    BgapiPayload& address(const BleAddress& value);
    BgapiPayload& array(const std::uint8_t* data, std::size_t size);
    BgapiPayload& array(const Bytes& data) { return array(data.data(), data.size()); }
    BgapiPayload& zeros(std::size_t count);

    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

enum class BgapiKind : std::uint8_t { Response = 0x00, Event = 0x80 };

// Appends header and payload; lengths past 255 carry into header byte 0.
void appendBgapiMessage(Bytes& out, BgapiKind kind, std::uint8_t messageClass, std::uint8_t id,
                        const Bytes& payload);

// "gap_discover 1": the command's name, then its parameters in order:
// integers in decimal, an address as 12 upper-case hex digits in wire order,
// an array as space-separated hex bytes. Parameters the payload lacks are
// left out.
std::string describeBgapiCommand(const BgapiCommand& command, const Bytes& payload);

// Upper-case hex digits of the bytes, no separators.
std::string hexDigits(const std::uint8_t* data, std::size_t size);

}  // namespace kxsim::ble
