#pragma once
// The sensor-record hand-over between the reader thread and the host's
// thread: what both threads touch when a record changes hands. The receivers
// build each record in `sensorRecord`, which belongs to the reader side; the
// byte path passes every complete record on into a ring of passed records,
// and KXUpdateBike takes all of them on each call, so the reader never waits
// for the host's frame while the bike sends faster than the host draws. Each
// ring slot is published with a release and taken with an acquire; neither
// side locks or allocates.
#include <atomic>
#include <cstdint>

#include "core/shared.h"

namespace kx {

inline constexpr int kSensorRecordCapacity = 22;
// Deep enough for more than a second of the fastest bike: only a host that
// stops calling for that long makes the reader wait.
inline constexpr std::uint32_t kPassedRecordCapacity = 128;

struct PassedRecord {
    std::uint8_t bytes[kSensorRecordCapacity];
    std::int32_t length;
    // counterMemoryRestarts() when the record was passed on: a restart asked
    // for before it applies from this record on, one asked for later does not.
    std::uint32_t counterRestarts;
};

// The hand-over group.
struct RecordHandOver {
    // Length of a complete record on the active link; above 0 while a
    // connection is active. Host's thread at connect and close; the reader's
    // when a wireless bike identifies itself.
    Shared<std::int32_t> expectedLength;
    // Bytes of the record being built; equal to expectedLength once it is
    // complete and waits to be passed on. The receivers build it on the
    // reader thread and store its completion with release.
    std::atomic<std::int32_t> recordLength{0};
    std::uint8_t sensorRecord[kSensorRecordCapacity] = {};  // reader side

    // The ring: single producer (the reader side), single consumer (the
    // host). `passedCount` counts records passed on and is stored by the
    // reader after the slot's bytes (release); `takenCount` counts records
    // taken and is stored by the host once it is done with the slot
    // (release). Both only grow, and wrap.
    PassedRecord passedRecords[kPassedRecordCapacity] = {};
    std::atomic<std::uint32_t> passedCount{0};
    std::atomic<std::uint32_t> takenCount{0};
    // Set by a reader about to wait for room; the host's take wakes it. Both
    // sides store their flag or count before they load the other's (seq_cst),
    // so either the reader sees the room or the host sees the flag.
    std::atomic<bool> readerWantsRoom{false};
    // The counter-memory restarts asked for (restartCounterMemory): on either
    // thread, by the connection, the reader and the receivers, none of which
    // hold the ride state; seen on the host's. The count is stored before the
    // record that follows it is completed, so the host's acquire of that
    // record orders it.
    std::atomic<std::uint32_t> restartsAsked{0};
};

// The plugin's one hand-over (plugin/plugin.cpp), which the functions below
// and the receivers work on.
RecordHandOver& recordHandOver();

// KXInit: no connection, an empty buffer (its bytes are left as they are) and
// no record passed on.
void resetSensorRecord();

// Receivers: the record in sensorRecord is complete.
inline void completeSensorRecord(std::int32_t length) {
    recordHandOver().recordLength.store(length, std::memory_order_release);
}

// A complete record waits in sensorRecord to be passed on.
inline bool sensorRecordComplete() {
    return recordHandOver().recordLength.load(std::memory_order_acquire) ==
           recordHandOver().expectedLength.load();
}

// Reader side: moves a complete record from sensorRecord into the ring and
// gives sensorRecord back to the receivers; true when no complete record is
// left there (none was, or it was passed on), false while the ring is full.
bool passCompleteRecord(std::uint32_t counterRestarts);

// Reader side, before it waits because the ring is full: true when the ring
// is still full, and the host's next take then wakes it.
bool passedRecordsFullBeforeWait();

// Host side: the i-th oldest record not taken yet (0: the oldest), or null.
// Its bytes stay the host's until it is taken.
const PassedRecord* passedRecord(std::uint32_t i);
inline const PassedRecord* oldestPassedRecord() { return passedRecord(0); }
// Host side: how many records were taken so far (it wraps).
std::uint32_t passedRecordsTaken();
// Host side: gives the oldest record's slot back, waking the reader if it
// waits for room.
void takePassedRecord();
// Host side, while no reader runs (connect): no record waits.
void dropPassedRecords();

// ---- the counter-memory restart ----

// Any thread: the bike's counter starts over where the host has not seen it
// move (a new connection, the port reopened, the bike identified again), so
// the next counter value decoded only seeds the memory instead of making one
// step across the gap. Called only while no complete record waits for the
// host, so that it applies from the next record on.
void restartCounterMemory();

// The number of restarts asked for so far (restartCounterMemory): a receiver
// that keeps an image of the counter compares it to tell when that image has
// gone stale, and each record passed on to the host carries it.
std::uint32_t counterMemoryRestarts();

}  // namespace kx
