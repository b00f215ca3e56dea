#pragma once
// The wired bike that speaks short messages opened by 0xA0. The parser builds
// an 8-byte sensor record image from the bike's messages and hands a copy to
// the host after every message that changes it.
#include <cstdint>

namespace kx {

inline constexpr int kCommandMessageCapacity = 24;  // the longest message: 0x89 with its LFID
inline constexpr int kCommandRecordLength = 8;

// Parser state, reader thread only. Set once at load: no connect, close or
// KXInit resets it, so a new connection continues from what the last one left.
extern std::uint8_t messageBuffer[kCommandMessageCapacity];  // the message under way, from its 0xA0
extern std::int32_t messageLength;                           // bytes in messageBuffer
extern std::uint32_t beatPending;  // a beat record went out; its bit is still to be cleared
extern std::uint8_t commandRecord[kCommandRecordLength];  // record image, 8-byte sensor record layout

// The image at load: no button pressed (bytes 1 and 2 are active low), and
// the active-high beat bit (byte 1, bit 4) clear, so that a bike met in the
// middle of its stream, before its first button message, shows no beat it
// has not sent.
inline constexpr std::uint8_t kCommandRecordAtLoad[kCommandRecordLength] = {0x00, 0xEF, 0xFF, 0x00,
                                                                            0x00, 0x00, 0x00, 0x00};

// Reader thread: one received byte, while recordLength < expectedLength.
void receiveCommandByte(std::uint8_t b);

// A new connection, or the port reopened (whichever thread owns the parser
// then): a message half received before cannot be finished by bytes that
// come after, so it is dropped. The record image stays.
void dropPartialCommandMessage();

// The bike commands, one message each to the open port; false when no port
// was open and nothing was written.
bool sendCommandResistance(std::uint8_t level);
bool sendCommandHeadset(bool worn);

// Ends the message and hands a copy of commandRecord over in sensorRecord.
void postCommandRecord();

}  // namespace kx
