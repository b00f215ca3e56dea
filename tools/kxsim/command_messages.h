#pragma once
// The 0xA0 bike's messages: what it sends (0xA0, a type byte, a fixed-length
// payload) and a reader for what the host sends it.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/kxsim/device_model.h"

namespace kxsim {

inline constexpr std::size_t kLfidLength = 22;
using Lfid = std::array<std::uint8_t, kLfidLength>;

namespace bike_message {

void counter(std::uint8_t eighths, Bytes& out);  // 0x81
void cadence(std::uint8_t rpm, Bytes& out);      // 0x8A
// 0x80; bit i of `pressed` is button i. Active high on this wire: D bits 0-4
// are buttons 1, 2, 3, 4, 0 and F bits 0-4 buttons 6, 7, 8, 9, 5.
void buttons(std::uint16_t pressed, Bytes& out);
void analog(std::uint16_t value, Bytes& out);  // 0x82: low byte, then bits 8-11
void heartBeat(Bytes& out);                    // 0x83
void handshake(Bytes& out);                    // 0x85: the host answers 0xA0 0x85
void lfid(const Lfid& record, Bytes& out);     // 0x89 and the 22 bytes

}  // namespace bike_message

// What the host can say to the bike.
struct HostMessage {
    enum class Kind { Answer, Resistance, HeadsetOn, HeadsetOff, Unknown, Stray };
    Kind kind;
    std::uint8_t value;  // the level of Resistance, the type of Unknown, the byte of Stray
};

// Splits the host's byte stream into messages, whatever the chunking.
class HostMessageReader {
public:
    explicit HostMessageReader(std::function<void(const HostMessage&)> onMessage)
        : onMessage_(std::move(onMessage)) {}
    void feed(std::uint8_t byte);

private:
    std::function<void(const HostMessage&)> onMessage_;
    std::array<std::uint8_t, 3> message_{};
    std::size_t length_ = 0;
};

// "resistance 12", "headset on", ...: the log text of a host message.
std::string describe(const HostMessage& message);

}  // namespace kxsim
