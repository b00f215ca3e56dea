#pragma once
// The process-wide plug-in state shared by the exports and the reader thread.
// `KXInit` gives the groups link, bike, times, ride and update their start-up
// values (resetPluginState); everything else holds its load-time value.
#include <atomic>
#include <cstdint>

#include "KXPlugin.h"
#include "motion/spring_follower.h"
#include "platform/port_system.h"
#include "plugin/shared.h"

namespace kx {

inline constexpr int kSensorRecordCapacity = 22;

// ---- link ----
extern Shared<PortHandle> portHandle;
extern Shared<std::uint8_t> tildeLink;
extern Shared<std::uint8_t> commandLink;
extern Shared<std::int32_t> expectedLength;
// Hand-over count: release on the store that completes a record, acquire on
// the host's test; see takeCompleteRecord/releaseSensorRecord.
extern std::atomic<std::int32_t> recordLength;
extern std::uint8_t sensorRecord[kSensorRecordCapacity];
extern Shared<std::uint8_t> suspendRequested;
extern Shared<std::uint8_t> resumeRequested;
extern Shared<std::uint8_t> suspended;
extern Shared<std::uint8_t> acceptServiceA;
extern Shared<std::uint8_t> acceptServiceB;
extern Shared<std::uint8_t> acceptServiceC;

// ---- bike ----
extern Shared<std::uint8_t> bikeReady;
extern SharedBytes<6> bikeIdentity;
extern Shared<std::int32_t> hardwareType;
extern Shared<std::int32_t> firmwareVersion;
extern Shared<std::uint8_t> gyroBike;
extern Shared<std::uint8_t> typeThreeBike;
extern SharedBytes<22> lfid;  // laid out as an LfidRecord; KXGetLFID hands out its address

// ---- times ----
extern Shared<float> currentTime;
extern Shared<float> lastRecordTime;
extern Shared<float> linkStartTime;
extern Shared<float> lfidRequestTime;

// ---- ride (host thread only) ----
extern std::int32_t previousCount;
extern float lastCountTime;
extern float syntheticCount;
extern std::int32_t gyroDirection;
extern SpringFollower heartRateFollower;

// ---- update ----
extern Shared<std::uint8_t> updatePending;
extern Shared<const std::uint8_t*> firmwareImage;
extern Shared<std::int32_t> firmwareImageSize;
extern Shared<float> updateTimer;
extern Shared<std::uint8_t> reprogramAllowed;

// ---- host ----
extern double ticksPerMillisecond;
extern std::int64_t stopwatchStart;
extern char gameName[256];

// Step 4 of KXInit: the groups link, bike, times, ride and update.
void resetPluginState();

// True when the LFID counts as present (its first byte is not 0).
inline bool lfidPresent() { return lfid[0] != 0; }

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

}  // namespace kx
