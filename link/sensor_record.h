#pragma once
// The sensor-record hand-over between the reader thread and the host's
// thread, and the reader's wake: what both threads touch when a record
// changes hands. The reader fills `sensorRecord` only while `recordLength` is
// below `expectedLength`; the store that completes a record is a release, the
// host's test of it an acquire, and giving the buffer back wakes the reader.
#include <atomic>
#include <cstdint>

#include "plugin/shared.h"

namespace kx {

inline constexpr int kSensorRecordCapacity = 22;

// Length of a complete record on the active link; above 0 while a connection
// is active.
extern Shared<std::int32_t> expectedLength;
// Hand-over count: release on the store that completes a record, acquire on
// the host's test; see completeSensorRecord/releaseSensorRecord.
extern std::atomic<std::int32_t> recordLength;
extern std::uint8_t sensorRecord[kSensorRecordCapacity];

// KXInit: no connection, an empty buffer (its bytes are left as they are).
void resetSensorRecord();

// Reader side: stores the completing count after the record's bytes (release).
inline void completeSensorRecord(std::int32_t length) {
    recordLength.store(length, std::memory_order_release);
}

// Host side: a complete record is waiting (acquire, before reading its bytes).
inline bool sensorRecordComplete() {
    return recordLength.load(std::memory_order_acquire) == expectedLength.load();
}

// Host side: gives the buffer back to the reader and wakes it.
void releaseSensorRecord();

// ---- the reader's wake ----
// The reader takes a snapshot before it looks at any condition; a wake after
// that makes its wait return at once.
std::uint64_t wakeSnapshot();
// Until the next wake after `seen`.
void waitForWake(std::uint64_t seen);
// Until the next wake after `seen`, or as long as a timed-out block read takes.
void waitForWakeOrPause(std::uint64_t seen);
// Until the next wake after `seen`, or one second: the pace of discovery
// while the port is missing.
void waitForWakeOrRediscovery(std::uint64_t seen);
// Wakes the reader from a wait between reads (a record given back, a request).
void wakeReader();

}  // namespace kx
