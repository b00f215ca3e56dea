#include "plugin/plugin_state.h"

#include <cmath>

#include "link/reader_thread.h"
#include "ride/crank_speed.h"

namespace kx {

Shared<PortHandle> portHandle{kNoPort};
Shared<std::uint8_t> tildeLink;
Shared<std::uint8_t> commandLink;
Shared<std::int32_t> expectedLength;
std::atomic<std::int32_t> recordLength{0};
std::uint8_t sensorRecord[kSensorRecordCapacity];
Shared<std::uint8_t> suspendRequested;
Shared<std::uint8_t> resumeRequested;
Shared<std::uint8_t> suspended;
Shared<std::uint8_t> acceptServiceA;
Shared<std::uint8_t> acceptServiceB;
Shared<std::uint8_t> acceptServiceC;

Shared<std::uint8_t> bikeReady;
SharedBytes<6> bikeIdentity;
Shared<std::int32_t> hardwareType;
Shared<std::int32_t> firmwareVersion;
Shared<std::uint8_t> gyroBike;
Shared<std::uint8_t> typeThreeBike;
SharedBytes<22> lfid;

Shared<float> currentTime;
Shared<float> lastRecordTime;
Shared<float> linkStartTime;
Shared<float> lfidRequestTime;

std::int32_t previousCount = -1;
float lastCountTime = 0.0f;
float syntheticCount = 0.0f;
std::int32_t gyroDirection = -1;
SpringFollower heartRateFollower = restingFollower(200.0f);

Shared<std::uint8_t> updatePending;
Shared<const std::uint8_t*> firmwareImage{nullptr};
Shared<std::int32_t> firmwareImageSize;
Shared<float> updateTimer;
Shared<std::uint8_t> reprogramAllowed{1};

double ticksPerMillisecond = 1.0;
std::int64_t stopwatchStart = 0;
char gameName[256] = "unknown";

void resetPluginState() {
    // link: marked closed (portHandle is handled by KXInit itself)
    tildeLink = 0;
    commandLink = 0;
    expectedLength = 0;
    recordLength.store(0, std::memory_order_release);
    suspendRequested = 0;
    resumeRequested = 0;
    suspended = 0;
    acceptServiceA = 0;
    acceptServiceB = 0;
    acceptServiceC = 0;
    // bike
    bikeReady = 0;
    bikeIdentity.clear();
    hardwareType = 0;
    firmwareVersion = 0;
    gyroBike = 0;
    typeThreeBike = 0;
    lfid.clear();
    // times
    currentTime = 0.0f;
    lastRecordTime = 0.0f;
    linkStartTime = 0.0f;
    lfidRequestTime = 0.0f;
    // ride
    previousCount = -1;
    lastCountTime = 0.0f;
    syntheticCount = 0.0f;
    settleCounterRestarts();
    gyroDirection = -1;
    heartRateFollower = restingFollower(200.0f);
    // update
    updatePending = 0;
    firmwareImage = nullptr;
    firmwareImageSize = 0;
    updateTimer = 0.0f;
    reprogramAllowed = 1;
}

void releaseSensorRecord() {
    recordLength.store(0, std::memory_order_release);
    wakeReader();
}

}  // namespace kx
