#pragma once
// Test wiring for the BGAPI layers: a recording output hook, feeding of
// received messages, and builders for the dongle's messages.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "protocols/bgapi.h"
#include "protocols/bgapi_channel.h"

namespace kx::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the output hook was given, one entry per message.
struct SentMessage {
    Bytes first;
    Bytes second;
    bool secondIsNull;
    Bytes whole() const { return first + second; }
};

inline std::vector<SentMessage>& sentMessages() {
    static std::vector<SentMessage> sent;
    return sent;
}

// Called after each message is recorded (e.g. a simulated bike answering).
using AfterSend = void (*)(const SentMessage& message);
inline AfterSend& afterSend() {
    static AfterSend hook = nullptr;
    return hook;
}

inline void recordOutput(std::uint8_t firstLength, const std::uint8_t* first, std::uint16_t secondLength,
                         const std::uint8_t* second) {
    SentMessage m{Bytes(first, first + firstLength), second ? Bytes(second, second + secondLength) : Bytes(),
                  second == nullptr};
    sentMessages().push_back(m);
    if (afterSend()) afterSend()(m);
}

// The whole bytes of every message sent since the last clear.
inline std::vector<Bytes> sentWire() {
    std::vector<Bytes> out;
    for (const SentMessage& m : sentMessages()) out.push_back(m.whole());
    return out;
}

inline void installRecorder() {
    sentMessages().clear();
    afterSend() = nullptr;
    dongleBgapi().output.store(recordOutput);
}

// Feeds every byte; false if any call reported a protocol error.
inline bool receive(const Bytes& bytes) {
    bool ok = true;
    for (std::uint8_t b : bytes) ok = bgapiReceiveByte(b) && ok;
    return ok;
}

inline Bytes message(std::uint8_t kind, std::uint8_t cls, std::uint8_t id, const Bytes& payload) {
    return Bytes{kind, static_cast<std::uint8_t>(payload.size()), cls, id} + payload;
}
inline Bytes response(std::uint8_t cls, std::uint8_t id, const Bytes& payload = {}) {
    return message(0x00, cls, id, payload);
}
inline Bytes event(std::uint8_t cls, std::uint8_t id, const Bytes& payload = {}) {
    return message(0x80, cls, id, payload);
}
inline Bytes u16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
inline Bytes array(const Bytes& bytes) { return Bytes{static_cast<std::uint8_t>(bytes.size())} + bytes; }

// The dongle's messages the link acts on.
inline Bytes disconnectResponse() { return response(3, 0, Bytes{0} + u16(0)); }
inline Bytes endProcedureResponse() { return response(6, 4, u16(0)); }
inline Bytes setModeResponse() { return response(6, 1, u16(0)); }
inline Bytes softTimerResponse() { return response(7, 1, u16(0)); }
inline Bytes scanParametersResponse() { return response(6, 7, u16(0)); }
inline Bytes readByHandleResponse(std::uint8_t connection) {
    return response(4, 4, Bytes{connection} + u16(0));
}
inline Bytes scanResponse(std::uint8_t packetType, const Bytes& sender, std::uint8_t addressType,
                          const Bytes& data) {
    return event(6, 0, Bytes{0xC4, packetType} + sender + Bytes{addressType, 0xFF} + array(data));
}
inline Bytes connectionStatus(std::uint8_t connection, std::uint8_t flags) {
    return event(
        3, 0,
        Bytes{connection, flags} + Bytes(6, 0x11) + Bytes{0} + u16(48) + u16(256) + u16(0) + Bytes{0xFF});
}
inline Bytes disconnected(std::uint8_t connection) { return event(3, 4, Bytes{connection} + u16(0x0213)); }
inline Bytes procedureCompleted(std::uint8_t connection, std::uint16_t handle) {
    return event(4, 1, Bytes{connection} + u16(0) + u16(handle));
}
inline Bytes attributeValue(std::uint8_t connection, std::uint16_t handle, const Bytes& value) {
    return event(4, 5, Bytes{connection} + u16(handle) + Bytes{1} + array(value));
}
inline Bytes localAttributeWritten(std::uint8_t connection, std::uint16_t handle) {
    return event(2, 0, Bytes{connection, 2} + u16(handle) + u16(0) + array({0x01}));
}

}  // namespace kx::test
