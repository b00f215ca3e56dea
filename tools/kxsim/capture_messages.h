#pragma once
// Splits one direction of a captured connection into the messages of its
// link (tilde frames, 0xA0 messages, BGAPI messages), names each one and
// finds the bytes that identify the bike (Bluetooth addresses, the LFID).
#include <cstdint>
#include <string>
#include <vector>

#include "tools/kxsim/device_model.h"

namespace kxsim {

// Link kinds as the capture's Port record gives them.
inline constexpr int kTildeLink = 1;
inline constexpr int kBleLink = 2;
inline constexpr int kCommandLink = 3;

struct ByteSpan {
    std::size_t start;  // in the direction's stream, counted from the connection's first byte
    std::size_t length;
};

struct StreamMessage {
    ByteSpan span;
    std::string text;  // "tilde frame: counter 37, button0 0, button5 1"
    std::vector<ByteSpan> addresses;
    std::vector<ByteSpan> lfids;
};

class MessageSplitter {
public:
    MessageSplitter(int linkKind, bool fromHost);
    // Takes the next bytes of the stream; appends the messages they complete.
    void feed(const std::uint8_t* data, std::size_t size, std::vector<StreamMessage>& out);

private:
    // The length of the message at the front of `pending_`, 0 while it is incomplete.
    std::size_t messageLength() const;
    StreamMessage describe(std::size_t length) const;

    int linkKind_;
    bool fromHost_;
    Bytes pending_;
    std::size_t pendingStart_ = 0;  // stream position of pending_[0]
};

// "link 1 (tilde bike)" names.
std::string linkName(int linkKind);

}  // namespace kxsim
