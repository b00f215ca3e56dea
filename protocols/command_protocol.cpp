#include "protocols/command_protocol.h"

#include <cstring>

#include "core/diagnostics.h"
#include "core/port_write.h"
#include "core/sensor_record.h"
#include "protocols/connected_bike.h"

namespace kx {

std::uint8_t messageBuffer[kCommandMessageCapacity];
std::int32_t messageLength = 0;
std::uint32_t beatPending = 0;
std::uint8_t commandRecord[kCommandRecordLength] = {
    kCommandRecordAtLoad[0], kCommandRecordAtLoad[1], kCommandRecordAtLoad[2], kCommandRecordAtLoad[3],
    kCommandRecordAtLoad[4], kCommandRecordAtLoad[5], kCommandRecordAtLoad[6], kCommandRecordAtLoad[7]};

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

// The image outlives connections. Once the counter memory restarts (a new
// connection, the port reopened), the image's cadence and counter are from
// before: the cadence is unknown until the bike reports it again, and the
// bike's next counter message starts the counter afresh (the records before
// it carry the old counter, which only seeds the memory).
std::uint32_t imageRestarts = 0;
bool imageCounterStale = true;  // the load-time counter is no bike's

void noteCounterRestart() {
    const std::uint32_t asked = counterMemoryRestarts();
    if (asked == imageRestarts) return;
    imageRestarts = asked;
    commandRecord[0] = 0;
    imageCounterStale = true;
}

void takeCounter(std::uint8_t counter) {
    commandRecord[3] = counter;
    if (!imageCounterStale) return;
    restartCounterMemory();
    imageRestarts = counterMemoryRestarts();
    imageCounterStale = false;
}

// 1 when bit `bit` of `v` is clear: the bike's button bits are active low.
constexpr std::uint8_t clearBit(std::uint8_t v, int bit) { return ((v >> bit) & 1) == 0 ? 1 : 0; }

// Message 0x80: the button bytes D and F placed where button map B reads them.
void rebuildButtonBytes(std::uint8_t d, std::uint8_t f) {
    commandRecord[1] =
        static_cast<std::uint8_t>(clearBit(f, 2) << 7 | clearBit(d, 4) << 6 | clearBit(f, 4) << 5 |
                                  clearBit(f, 3) << 3 | clearBit(f, 0) << 2);
    commandRecord[2] =
        static_cast<std::uint8_t>(clearBit(d, 1) << 6 | clearBit(d, 3) << 5 | clearBit(d, 0) << 4 |
                                  clearBit(d, 2) << 3 | clearBit(f, 1) << 2);
}

// The hand-over without ending the message under way.
void handOverRecord() {
    const std::int32_t expected = expectedLength;
    if (expected != kCommandRecordLength) {
        diag("Z1! %d %d\n", kCommandRecordLength, static_cast<int>(expected));
        return;
    }
    std::memcpy(sensorRecord, commandRecord, kCommandRecordLength);
    completeSensorRecord(kCommandRecordLength);
}

void answerHello() {
    static constexpr std::uint8_t answer[] = {kMessageStart, kHello};
    portWriteSerial(answer, sizeof answer);
}

// The second record of a beat: the same image with the beat bit cleared again.
void clearPendingBeat() {
    if (!beatPending) return;
    commandRecord[1] &= static_cast<std::uint8_t>(~kBeatBit);
    beatPending = 0;
    handOverRecord();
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

void postCommandRecord() {
    messageLength = 0;
    handOverRecord();
}

void dropPartialCommandMessage() { messageLength = 0; }

void receiveCommandByte(std::uint8_t b) {
    // The state lives across connections and every message ends before the
    // buffer is full; a count outside it can only be stale, so start afresh.
    if (messageLength < 0 || messageLength >= kCommandMessageCapacity) messageLength = 0;
    noteCounterRestart();

    messageBuffer[messageLength++] = b;
    const std::int32_t n = messageLength;
    const std::uint8_t type = messageBuffer[1];

    if (n == 1) {
        if (b != kMessageStart) messageLength = 0;
    } else if (n == 2) {
        if (type < kFirstType || type > kLastType) {
            messageLength = 0;
        } else if (type == kBeat) {
            commandRecord[1] |= kBeatBit;
            beatPending = 1;
            postCommandRecord();
            return;
        } else if (type == kHello) {
            messageLength = 0;
            answerHello();
        }
    } else if (n == 3) {
        if (type == kCounter) {
            takeCounter(messageBuffer[2]);
            postCommandRecord();
            return;
        }
        if (type == kCadence) {
            commandRecord[0] = messageBuffer[2];
            postCommandRecord();
            return;
        }
    } else if (n == 4) {
        if (type == kButtons) {
            // The cadence byte stays: only the cadence message carries one.
            rebuildButtonBytes(messageBuffer[2], messageBuffer[3]);
            postCommandRecord();
            return;
        }
        if (type == kAnalog) {
            commandRecord[4] = messageBuffer[2];
            postCommandRecord();
            return;
        }
    } else if (type != kLfid) {
        // 0x84 and 0x86 to 0x88 end here, having swallowed three bytes.
        messageLength = 0;
    } else if (n == 2 + kLfidLength) {
        lfid.copyFrom(&messageBuffer[2]);
        messageLength = 0;
    }

    clearPendingBeat();
}

}  // namespace kx
