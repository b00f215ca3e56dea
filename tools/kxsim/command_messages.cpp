#include "tools/kxsim/command_messages.h"

#include <cstdio>

namespace kxsim {

namespace {

constexpr std::uint8_t kStart = 0xA0;
constexpr std::uint8_t kAnswer = 0x85;
constexpr std::uint8_t kResistance = 0x86;
constexpr std::uint8_t kHeadsetOn = 0x87;
constexpr std::uint8_t kHeadsetOff = 0x88;

void message(std::initializer_list<std::uint8_t> bytes, Bytes& out) { out.insert(out.end(), bytes); }

std::uint8_t bitIf(bool set, unsigned bit) { return static_cast<std::uint8_t>(set ? 1u << bit : 0u); }

}  // namespace

namespace bike_message {

void counter(std::uint8_t eighths, Bytes& out) { message({kStart, 0x81, eighths}, out); }
void cadence(std::uint8_t rpm, Bytes& out) { message({kStart, 0x8A, rpm}, out); }

void buttons(std::uint16_t pressed, Bytes& out) {
    const auto on = [pressed](unsigned button) { return (pressed >> button & 1u) != 0; };
    const std::uint8_t d =
        bitIf(on(1), 0) | bitIf(on(2), 1) | bitIf(on(3), 2) | bitIf(on(4), 3) | bitIf(on(0), 4);
    const std::uint8_t f =
        bitIf(on(6), 0) | bitIf(on(7), 1) | bitIf(on(8), 2) | bitIf(on(9), 3) | bitIf(on(5), 4);
    message({kStart, 0x80, d, f}, out);
}

void analog(std::uint16_t value, Bytes& out) {
    message(
        {kStart, 0x82, static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8 & 0x0F)},
        out);
}

void heartBeat(Bytes& out) { message({kStart, 0x83}, out); }
void handshake(Bytes& out) { message({kStart, kAnswer}, out); }

void lfid(const Lfid& record, Bytes& out) {
    message({kStart, 0x89}, out);
    out.insert(out.end(), record.begin(), record.end());
}

}  // namespace bike_message

void HostMessageReader::feed(std::uint8_t byte) {
    if (length_ == 0) {
        if (byte == kStart) {
            message_[length_++] = byte;
        } else {
            onMessage_({HostMessage::Kind::Stray, byte});
        }
        return;
    }
    message_[length_++] = byte;
    const std::uint8_t type = message_[1];
    if (length_ == 2) {
        switch (type) {
            case kAnswer:
                onMessage_({HostMessage::Kind::Answer, 0});
                break;
            case kHeadsetOn:
                onMessage_({HostMessage::Kind::HeadsetOn, 0});
                break;
            case kHeadsetOff:
                onMessage_({HostMessage::Kind::HeadsetOff, 0});
                break;
            case kResistance:
                return;  // the level follows
            default:
                onMessage_({HostMessage::Kind::Unknown, type});
                break;
        }
        length_ = 0;
        return;
    }
    onMessage_({HostMessage::Kind::Resistance, message_[2]});
    length_ = 0;
}

std::string describe(const HostMessage& message) {
    char text[40];
    switch (message.kind) {
        case HostMessage::Kind::Answer:
            return "answer 85";
        case HostMessage::Kind::Resistance:
            std::snprintf(text, sizeof text, "resistance %u", message.value);
            break;
        case HostMessage::Kind::HeadsetOn:
            return "headset on";
        case HostMessage::Kind::HeadsetOff:
            return "headset off";
        case HostMessage::Kind::Unknown:
            std::snprintf(text, sizeof text, "unknown message a0 %02x", message.value);
            break;
        case HostMessage::Kind::Stray:
            std::snprintf(text, sizeof text, "stray byte %02x", message.value);
            break;
    }
    return text;
}

}  // namespace kxsim
