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

// Length of a complete record on the active link; above 0 while a connection
// is active.
extern Shared<std::int32_t> expectedLength;
// Bytes of the record being built; equal to expectedLength once it is
// complete and waits to be passed on.
extern std::atomic<std::int32_t> recordLength;
extern std::uint8_t sensorRecord[kSensorRecordCapacity];

// KXInit: no connection, an empty buffer (its bytes are left as they are) and
// no record passed on.
void resetSensorRecord();

// Receivers: the record in sensorRecord is complete.
inline void completeSensorRecord(std::int32_t length) {
    recordLength.store(length, std::memory_order_release);
}

// A complete record waits in sensorRecord to be passed on.
inline bool sensorRecordComplete() {
    return recordLength.load(std::memory_order_acquire) == expectedLength.load();
}

// ---- the ring of passed records ----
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
