#include "protocols/command_protocol.h"

#include <cstring>

#include "core/diagnostics.h"
#include "core/port_write.h"
#include "core/sensor_record.h"
#include "protocols/connected_bike.h"

namespace kx {

namespace {

constexpr std::uint8_t kMessageStart = 0xA0;
constexpr std::uint8_t kFirstType = 0x80;
constexpr std::uint8_t kLastType = 0x8A;

constexpr std::uint8_t kButtons = 0x80;
constexpr std::uint8_t kCounter = 0x81;
constexpr std::uint8_t kAnalog = 0x82;
constexpr std::uint8_t kBeat = 0x83;
constexpr std::uint8_t kHello = 0x85;
constexpr std::uint8_t kLfid = 0x89;
constexpr std::uint8_t kCadence = 0x8A;

// Messages to the bike.
constexpr std::uint8_t kResistance = 0x86;
constexpr std::uint8_t kHeadsetOn = 0x87;
constexpr std::uint8_t kHeadsetOff = 0x88;

constexpr std::uint8_t kBeatBit = 0x10;  // byte 1, bit 4
constexpr int kLfidLength = 22;

void noteCounterRestart(CommandReceiver& r) {
    const std::uint32_t asked = counterMemoryRestarts();
    if (asked == r.imageRestarts) return;
    r.imageRestarts = asked;
    r.commandRecord[0] = 0;
    r.imageCounterStale = true;
}

void takeCounter(CommandReceiver& r, std::uint8_t counter) {
    r.commandRecord[3] = counter;
    if (!r.imageCounterStale) return;
    restartCounterMemory();
    r.imageRestarts = counterMemoryRestarts();
    r.imageCounterStale = false;
}

// 1 when bit `bit` of `v` is clear: the bike's button bits are active low.
constexpr std::uint8_t clearBit(std::uint8_t v, int bit) { return ((v >> bit) & 1) == 0 ? 1 : 0; }

// Message 0x80: the button bytes D and F placed where button map B reads them.
void rebuildButtonBytes(CommandReceiver& r, std::uint8_t d, std::uint8_t f) {
    r.commandRecord[1] =
        static_cast<std::uint8_t>(clearBit(f, 2) << 7 | clearBit(d, 4) << 6 | clearBit(f, 4) << 5 |
                                  clearBit(f, 3) << 3 | clearBit(f, 0) << 2);
    r.commandRecord[2] =
        static_cast<std::uint8_t>(clearBit(d, 1) << 6 | clearBit(d, 3) << 5 | clearBit(d, 0) << 4 |
                                  clearBit(d, 2) << 3 | clearBit(f, 1) << 2);
}

// The hand-over without ending the message under way.
void handOverRecord(const CommandReceiver& r) {
    const std::int32_t expected = recordHandOver().expectedLength.load();
    if (expected != kCommandRecordLength) {
        diag("Z1! %d %d\n", kCommandRecordLength, static_cast<int>(expected));
        return;
    }
    std::memcpy(recordHandOver().sensorRecord, r.commandRecord, kCommandRecordLength);
    completeSensorRecord(kCommandRecordLength);
}

void answerHello() {
    static constexpr std::uint8_t answer[] = {kMessageStart, kHello};
    portWriteSerial(answer, sizeof answer);
}

// The second record of a beat: the same image with the beat bit cleared again.
void clearPendingBeat(CommandReceiver& r) {
    if (!r.beatPending) return;
    r.commandRecord[1] &= static_cast<std::uint8_t>(~kBeatBit);
    r.beatPending = 0;
    handOverRecord(r);
}

}  // namespace

bool sendCommandResistance(std::uint8_t level) {
    const std::uint8_t message[] = {kMessageStart, kResistance, level};
    return portWriteSerial(message, sizeof message);
}

bool sendCommandHeadset(bool worn) {
    const std::uint8_t message[] = {kMessageStart, worn ? kHeadsetOn : kHeadsetOff};
    return portWriteSerial(message, sizeof message);
}

void postCommandRecord(CommandReceiver& r) {
    r.messageLength = 0;
    handOverRecord(r);
}

void dropPartialCommandMessage(CommandReceiver& r) { r.messageLength = 0; }

void receiveCommandByte(CommandReceiver& r, std::uint8_t b) {
    // The state lives across connections and every message ends before the
    // buffer is full; a count outside it can only be stale, so start afresh.
    if (r.messageLength < 0 || r.messageLength >= kCommandMessageCapacity) r.messageLength = 0;
    noteCounterRestart(r);

    r.messageBuffer[r.messageLength++] = b;
    const std::int32_t n = r.messageLength;
    const std::uint8_t type = r.messageBuffer[1];

    if (n == 1) {
        if (b != kMessageStart) r.messageLength = 0;
    } else if (n == 2) {
        if (type < kFirstType || type > kLastType) {
            r.messageLength = 0;
        } else if (type == kBeat) {
            r.commandRecord[1] |= kBeatBit;
            r.beatPending = 1;
            postCommandRecord(r);
            return;
        } else if (type == kHello) {
            r.messageLength = 0;
            answerHello();
        }
    } else if (n == 3) {
        if (type == kCounter) {
            takeCounter(r, r.messageBuffer[2]);
            postCommandRecord(r);
            return;
        }
        if (type == kCadence) {
            r.commandRecord[0] = r.messageBuffer[2];
            postCommandRecord(r);
            return;
        }
    } else if (n == 4) {
        if (type == kButtons) {
            // The cadence byte stays: only the cadence message carries one.
            rebuildButtonBytes(r, r.messageBuffer[2], r.messageBuffer[3]);
            postCommandRecord(r);
            return;
        }
        if (type == kAnalog) {
            r.commandRecord[4] = r.messageBuffer[2];
            postCommandRecord(r);
            return;
        }
    } else if (type != kLfid) {
        // 0x84 and 0x86 to 0x88 end here, having swallowed three bytes.
        r.messageLength = 0;
    } else if (n == 2 + kLfidLength) {
        connectedBike().lfid.copyFrom(&r.messageBuffer[2]);
        r.messageLength = 0;
    }

    clearPendingBeat(r);
}

}  // namespace kx
