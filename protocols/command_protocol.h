#pragma once
// The wired bike that speaks short messages opened by 0xA0. The parser builds
// an 8-byte sensor record image from the bike's messages and hands a copy to
// the host after every message that changes it.
#include <cstdint>

namespace kx {

inline constexpr int kCommandMessageCapacity = 24;  // the longest message: 0x89 with its LFID
inline constexpr int kCommandRecordLength = 8;

// The image at load: no button pressed (bytes 1 and 2 are active low), and
// the active-high beat bit (byte 1, bit 4) clear, so that a bike met in the
// middle of its stream, before its first button message, shows no beat it
// has not sent.
inline constexpr std::uint8_t kCommandRecordAtLoad[kCommandRecordLength] = {0x00, 0xEF, 0xFF, 0x00,
                                                                            0x00, 0x00, 0x00, 0x00};

// The 0xA0 receiver. Reader thread only (the host's at connect, before a
// reader runs). A default-constructed receiver is the one at load: no
// connect, close or KXInit resets it, so a new connection continues from what
// the last one left.
struct CommandReceiver {
    std::uint8_t messageBuffer[kCommandMessageCapacity] = {};  // the message under way, from its 0xA0
    std::int32_t messageLength = 0;                            // bytes in messageBuffer
    std::uint32_t beatPending = 0;  // a beat record went out; its bit is still to be cleared
    // Record image, 8-byte sensor record layout.
    std::uint8_t commandRecord[kCommandRecordLength] = {
        kCommandRecordAtLoad[0], kCommandRecordAtLoad[1], kCommandRecordAtLoad[2], kCommandRecordAtLoad[3],
        kCommandRecordAtLoad[4], kCommandRecordAtLoad[5], kCommandRecordAtLoad[6], kCommandRecordAtLoad[7]};
    // The image outlives connections. Once the counter memory restarts (a new
    // connection, the port reopened), the image's cadence and counter are
    // from before: the cadence is unknown until the bike reports it again,
    // and the bike's next counter message starts the counter afresh (the
    // records before it carry the old counter, which only seeds the memory).
    std::uint32_t imageRestarts = 0;
    bool imageCounterStale = true;  // the load-time counter is no bike's
};

// Reader thread: one received byte, while recordLength < expectedLength.
void receiveCommandByte(CommandReceiver& receiver, std::uint8_t b);

// A new connection, or the port reopened (whichever thread owns the parser
// then): a message half received before cannot be finished by bytes that
// come after, so it is dropped. The record image stays.
void dropPartialCommandMessage(CommandReceiver& receiver);

// The bike commands, one message each to the open port; false when no port
// was open and nothing was written.
bool sendCommandResistance(std::uint8_t level);
bool sendCommandHeadset(bool worn);

// Ends the message and hands a copy of commandRecord over in sensorRecord.
void postCommandRecord(CommandReceiver& receiver);

// The plugin's one 0xA0 receiver (plugin/plugin.cpp), and the calls on it
// for the per-link table, which takes plain functions.
CommandReceiver& bikeCommandReceiver();
inline void receiveCommandByte(std::uint8_t b) { receiveCommandByte(bikeCommandReceiver(), b); }
inline void dropPartialCommandMessage() { dropPartialCommandMessage(bikeCommandReceiver()); }

}  // namespace kx
