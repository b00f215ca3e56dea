#include "protocols/fitness_session.h"

#include <cstdarg>
#include <cstdio>

#include "core/diagnostics.h"
#include "protocols/bgapi_messages.h"
#include "protocols/fitness_advertising.h"
#include "protocols/fitness_cycling_measurements.h"
#include "protocols/fitness_heart_rate.h"

namespace kx {

namespace {

// Primary service, least significant byte first.
constexpr std::uint8_t kPrimaryServiceType[2] = {0x00, 0x28};
// What ends a search of the server's attributes: nothing (more) there.
constexpr std::uint16_t kAttAttributeNotFound = 0x040A;

// attclient_attribute_value types.
constexpr std::uint8_t kValueRead = 0;
constexpr std::uint8_t kValueNotify = 1;
constexpr std::uint8_t kValueIndicate = 2;

// The attribute_value event's fixed part: connection, handle, type, then the value's length byte.
constexpr std::size_t kValueFixedPart = 5;
constexpr std::size_t kValueArrayOffset = 4;

FitnessCharacteristic measurementOf(std::uint32_t service) {
    switch (service) {
        case kFitnessMachineService:
            return FitnessCharacteristic::IndoorBikeData;
        case kCyclingPowerService:
            return FitnessCharacteristic::CyclingPowerMeasurement;
        case kSpeedCadenceService:
            return FitnessCharacteristic::CscMeasurement;
        case kHeartRateService:
            return FitnessCharacteristic::HeartRateMeasurement;
        default:
            return FitnessCharacteristic::None;
    }
}

// Whether notifications of `c` are read on a connection ridden through
// `service`: only its own service's, whatever else a device lists within it.
bool belongs(FitnessCharacteristic c, std::uint32_t service) {
    switch (c) {
        case FitnessCharacteristic::IndoorBikeData:
        case FitnessCharacteristic::MachineFeature:
        case FitnessCharacteristic::ResistanceRange:
        case FitnessCharacteristic::ControlPoint:
        case FitnessCharacteristic::MachineStatus:
            return service == kFitnessMachineService;
        default:
            return c != FitnessCharacteristic::None && c == measurementOf(service);
    }
}

const char* serviceName(std::uint32_t service) {
    switch (service) {
        case kFitnessMachineService:
            return "fitness machine";
        case kCyclingPowerService:
            return "cycling power";
        case kSpeedCadenceService:
            return "speed and cadence";
        case kHeartRateService:
            return "heart rate";
        default:
            return "wanted";
    }
}

const char* characteristicName(FitnessCharacteristic c) {
    switch (c) {
        case FitnessCharacteristic::IndoorBikeData:
            return "Indoor Bike Data";
        case FitnessCharacteristic::CyclingPowerMeasurement:
            return "Cycling Power Measurement";
        case FitnessCharacteristic::CscMeasurement:
            return "CSC Measurement";
        case FitnessCharacteristic::HeartRateMeasurement:
            return "Heart Rate Measurement";
        case FitnessCharacteristic::MachineFeature:
            return "Fitness Machine Feature";
        case FitnessCharacteristic::ResistanceRange:
            return "Supported Resistance Level Range";
        case FitnessCharacteristic::ControlPoint:
            return "Fitness Machine Control Point";
        case FitnessCharacteristic::MachineStatus:
            return "Fitness Machine Status";
        default:
            return "unknown";
    }
}

bool malformed(FitnessDecode status) {
    return status == FitnessDecode::Truncated || status == FitnessDecode::Invalid;
}

// The reader thread is the only writer of these counts.
void bump(Shared<std::uint32_t>& count) { count.store(count.load() + 1, std::memory_order_release); }

}  // namespace

void FitnessReadings::reset() {
    power.store(-1.0f);
    cadence.store(-1.0f);
    lastCadenceTime.store(0.0f);
    crankEighths.store(0);
    deviceSpeed.store(-1.0f);
    distance.store(-1.0f);
    heartRate.store(-1.0f);
    resistanceLevel.store(-1.0f);
    lastRrInterval.store(0);
    recordTime.store(0.0f);
    notifications.store(0, std::memory_order_release);
}

void ControlHandover::reset() {
    responseOp.store(0);
    responseResult.store(0);
    responses.store(0, std::memory_order_release);
    controlLost.store(0, std::memory_order_release);
    resets.store(0, std::memory_order_release);
    writeFailures.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------- bring-up

void FitnessSession::begin(std::uint8_t connection, std::uint32_t service, float now) {
    stage_.store(Idle, std::memory_order_release);
    procedureActive_.store(false);
    writePending_.store(false);
    readings.reset();
    control.reset();
    machineFeatures_.store(0);
    targetSettings_.store(0);
    rangeMinimum_.store(0.0f);
    rangeMaximum_.store(0.0f);
    rangeIncrement_.store(0.0f);
    controllable_.store(false);
    controlPointHandle_.store(0);
    connection_.store(connection);
    service_.store(service);

    resetGattTable(table_, connection);
    step_ = Step::None;
    procedureHandle_ = 0;
    configureCount_ = 0;
    configureNext_ = 0;
    controlPointOn_ = false;
    features_ = FitnessMachineFeatures{};
    range_ = ResistanceLevelRange{};
    assembler_.clear();
    crank_ = RevolutionCounter{};
    crank_.clock = kCrankClock;
    wheel_ = RevolutionCounter{};
    wheel_.clock = service == kCyclingPowerService ? kPowerWheelClock : kCscWheelClock;
    integrator_ = CadenceIntegrator{};
    distanceStarted_ = false;
    lastTotalDistance_ = 0;
    distance_ = 0;
    // The malformed-line limit outlives connections, so a device that
    // reconnects again and again still gives one line per period.

    stage_.store(Discovering, std::memory_order_release);
    send(Step::Groups, now);
}

void FitnessSession::end() {
    stage_.store(Idle, std::memory_order_release);
    procedureActive_.store(false);
    writePending_.store(false);
    controlPointHandle_.store(0);
    connection_.store(kNoSessionConnection);
    step_ = Step::None;
}

// Sends the procedure of `step` (its handle in procedureHandle_) and starts its time limit.
void FitnessSession::send(Step step, float now) {
    step_ = step;
    procedureStart_.store(now);
    procedureActive_.store(true, std::memory_order_release);
    const std::uint8_t connection = connection_.load();
    switch (step) {
        case Step::Groups:
            bgapiSend(kCommandAttclientReadByGroupType, connection, std::uint16_t{0x0001},
                      std::uint16_t{0xFFFF}, std::uint8_t{sizeof kPrimaryServiceType}, kPrimaryServiceType);
            break;
        case Step::Information: {
            const GattRange range = gattServiceRange(table_, service_.load());
            bgapiSend(kCommandAttclientFindInformation, connection, range.start, range.end);
            break;
        }
        case Step::ReadFeature:
        case Step::ReadRange:
            bgapiSend(kCommandAttclientReadByHandle, connection, procedureHandle_);
            break;
        case Step::Configure: {
            const std::uint16_t value = clientConfigurationFor(configuring_[configureNext_]);
            const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                           static_cast<std::uint8_t>(value >> 8)};
            bgapiSend(kCommandAttclientAttributeWrite, connection, procedureHandle_, std::uint8_t{2}, bytes);
            break;
        }
        case Step::None:
            procedureActive_.store(false);
            break;
    }
}

// The machine's read-once values, in order, each where discovery found it.
void FitnessSession::readNext(Step after, float now) {
    const std::uint32_t service = service_.load();
    if (after == Step::Information && service != kFitnessMachineService) after = Step::ReadRange;
    if (after == Step::Information) {
        procedureHandle_ = valueHandle(table_, FitnessCharacteristic::MachineFeature);
        if (procedureHandle_ != 0) {
            stage_.store(Reading, std::memory_order_release);
            send(Step::ReadFeature, now);
            return;
        }
        after = Step::ReadFeature;
    }
    if (after == Step::ReadFeature) {
        procedureHandle_ = valueHandle(table_, FitnessCharacteristic::ResistanceRange);
        if (procedureHandle_ != 0) {
            stage_.store(Reading, std::memory_order_release);
            send(Step::ReadRange, now);
            return;
        }
    }
    // The ridden measurement first: without it the device is of no use.
    const FitnessCharacteristic measurement = measurementOf(service);
    configureCount_ = 0;
    configureNext_ = 0;
    configuring_[configureCount_++] = measurement;
    if (measurement == FitnessCharacteristic::IndoorBikeData) {
        for (FitnessCharacteristic c :
             {FitnessCharacteristic::MachineStatus, FitnessCharacteristic::ControlPoint})
            if (valueHandle(table_, c) != 0 && configHandle(table_, c) != 0)
                configuring_[configureCount_++] = c;
    }
    stage_.store(Configuring, std::memory_order_release);
    configureNext(now);
}

void FitnessSession::configureNext(float now) {
    if (configureNext_ >= configureCount_) {
        stream();
        return;
    }
    procedureHandle_ = configHandle(table_, configuring_[configureNext_]);
    send(Step::Configure, now);
}

void FitnessSession::stream() {
    step_ = Step::None;
    procedureActive_.store(false);
    machineFeatures_.store(features_.machineFeatures);
    targetSettings_.store(features_.targetSettings);
    rangeMinimum_.store(range_.minimum);
    rangeMaximum_.store(range_.maximum);
    rangeIncrement_.store(range_.increment);
    const bool settable =
        features_.takesTargetResistance() || features_.takesTargetPower() || features_.takesSimulation();
    controllable_.store(settable && controlPointOn_);
    controlPointHandle_.store(controlPointOn_ ? valueHandle(table_, FitnessCharacteristic::ControlPoint) : 0);
    stage_.store(Streaming, std::memory_order_release);
}

void FitnessSession::fail(const char* format, ...) {
    step_ = Step::None;
    procedureActive_.store(false);
    stage_.store(Failed, std::memory_order_release);
    char line[160];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    diag("%s", line);
}

bool FitnessSession::ours(BgapiPayload payload) const {
    const Stage stage = stage_.load();
    return stage != Idle && stage != Failed && payload.holds(1) && payload.u8(0) == connection_.load();
}

void FitnessSession::onGroupFound(BgapiPayload payload) {
    if (ours(payload) && step_ == Step::Groups) gattGroupFound(table_, payload);
}

void FitnessSession::onInformationFound(BgapiPayload payload) {
    if (ours(payload) && step_ == Step::Information) gattInformationFound(table_, payload);
}

void FitnessSession::onProcedureCompleted(BgapiPayload payload, float now) {
    if (!ours(payload) || !payload.holds(3)) return;
    const std::uint16_t result = payload.u16(1);
    if (step_ == Step::Configure && payload.holds(5) && payload.u16(3) != procedureHandle_) {
        // Not the write under way (a stray end of an earlier procedure).
        return;
    }
    procedureEnded(result, now);
}

void FitnessSession::onCommandResponse(BgapiPayload payload, float now) {
    if (!ours(payload) || !payload.holds(3)) return;
    const std::uint16_t result = payload.u16(1);
    if (result != 0) procedureEnded(result, now);
}

// The procedure under way ended with `result` (0: success): on to the next.
void FitnessSession::procedureEnded(std::uint16_t result, float now) {
    const std::uint32_t service = service_.load();
    switch (step_) {
        case Step::Groups:
            // A search ends at "attribute not found"; whatever came before it counts.
            if (result != 0 && result != kAttAttributeNotFound) {
                fail("Fitness device: service discovery ended with error 0x%04X: looking for another\n",
                     result);
            } else if (gattServiceRange(table_, service).start == 0) {
                fail("Fitness device lacks the %s service: looking for another\n", serviceName(service));
            } else {
                send(Step::Information, now);
            }
            return;
        case Step::Information:
            if (result != 0 && result != kAttAttributeNotFound) {
                fail(
                    "Fitness device: characteristic discovery ended with error 0x%04X: looking for another\n",
                    result);
            } else if (!gattServes(table_, service)) {
                fail("Fitness device lacks %s notifications: looking for another\n",
                     characteristicName(measurementOf(service)));
            } else {
                readNext(Step::Information, now);
            }
            return;
        case Step::ReadFeature:
        case Step::ReadRange:
            // A read that ends here failed; the machine is ridden without the value.
            readNext(step_, now);
            return;
        case Step::Configure: {
            const FitnessCharacteristic c = configuring_[configureNext_];
            if (result != 0) {
                if (c == measurementOf(service)) {
                    fail("Fitness device refused %s notifications (error 0x%04X): looking for another\n",
                         characteristicName(c), result);
                    return;
                }
                diag("Fitness device refused %s %s (error 0x%04X)\n", characteristicName(c),
                     c == FitnessCharacteristic::ControlPoint ? "indications: not controllable"
                                                              : "notifications",
                     result);
            } else if (c == FitnessCharacteristic::ControlPoint) {
                controlPointOn_ = true;
            }
            ++configureNext_;
            configureNext(now);
            return;
        }
        case Step::None:
            // Streaming: the only procedure then is the host's control point write.
            if (stage_.load() == Streaming && writePending_.load()) {
                if (result != 0) bump(control.writeFailures);
                writePending_.store(false);
            }
            return;
    }
}

// ---------------------------------------------------------------- values

void FitnessSession::onAttributeValue(BgapiPayload payload, float now) {
    if (!ours(payload)) return;
    const BgapiPayload::Array value = payload.array(kValueArrayOffset);
    if (!payload.holds(kValueFixedPart) || value.length < payload.u8(kValueArrayOffset)) {
        dropMalformed("attribute value", now);
        return;
    }
    const std::uint16_t handle = payload.u16(1);
    const std::uint8_t type = payload.u8(3);
    if (type == kValueRead) {
        if ((step_ == Step::ReadFeature || step_ == Step::ReadRange) && handle == procedureHandle_)
            takeReadValue(value.data, value.length, now);
        return;
    }
    if (type != kValueNotify && type != kValueIndicate) return;
    const FitnessCharacteristic c = characteristicAt(table_, handle);
    if (belongs(c, service_.load())) dispatch(c, value.data, value.length, now);
}

void FitnessSession::takeReadValue(const std::uint8_t* value, std::uint8_t length, float now) {
    const Step step = step_;
    if (step == Step::ReadFeature) {
        FitnessMachineFeatures features;
        if (!malformed(decodeMachineFeatures(value, length, features))) features_ = features;
    } else {
        ResistanceLevelRange range;
        if (!malformed(decodeResistanceRange(value, length, range))) range_ = range;
    }
    readNext(step, now);
}

void FitnessSession::dispatch(FitnessCharacteristic c, const std::uint8_t* value, std::uint8_t length,
                              float now) {
    switch (c) {
        case FitnessCharacteristic::IndoorBikeData:
            takeBikeData(value, length, now);
            break;
        case FitnessCharacteristic::CyclingPowerMeasurement:
            takeCyclingPower(value, length, now);
            break;
        case FitnessCharacteristic::CscMeasurement:
            takeSpeedCadence(value, length, now);
            break;
        case FitnessCharacteristic::HeartRateMeasurement:
            takeHeartRate(value, length, now);
            break;
        case FitnessCharacteristic::MachineStatus:
            takeMachineStatus(value, length, now);
            break;
        case FitnessCharacteristic::ControlPoint:
            takeControlResponse(value, length, now);
            break;
        default:
            break;
    }
}

void FitnessSession::takeBikeData(const std::uint8_t* value, std::uint8_t length, float now) {
    IndoorBikeData part;
    if (malformed(decodeIndoorBikeData(value, length, part))) {
        dropMalformed(characteristicName(FitnessCharacteristic::IndoorBikeData), now);
        return;
    }
    if (!assembler_.add(part)) return;  // more of the record follows
    const IndoorBikeData& record = assembler_.record();
    if (record.fields & kIbdInstantaneousSpeed) readings.deviceSpeed.store(record.instantaneousSpeed);
    if (record.fields & kIbdInstantaneousCadence) {
        integrateCadence(integrator_, record.instantaneousCadence, now);
        readings.cadence.store(record.instantaneousCadence);
        readings.lastCadenceTime.store(now);
        readings.crankEighths.store(crankEighths(integrator_));
    }
    if (record.fields & kIbdTotalDistance) {
        // From the first total seen; a machine that starts its count again
        // (a lower total) has ridden that total since.
        if (distanceStarted_) {
            const std::uint32_t total = record.totalDistance;
            distance_ += total >= lastTotalDistance_ ? total - lastTotalDistance_ : total;
        }
        distanceStarted_ = true;
        lastTotalDistance_ = record.totalDistance;
        readings.distance.store(static_cast<float>(distance_));
    }
    if (record.fields & kIbdResistanceLevel) readings.resistanceLevel.store(record.resistanceLevel);
    if (record.fields & kIbdInstantaneousPower) readings.power.store(record.instantaneousPower);
    if (record.fields & kIbdHeartRate) readings.heartRate.store(record.heartRate);
    published(now);
}

void FitnessSession::takeCyclingPower(const std::uint8_t* value, std::uint8_t length, float now) {
    CyclingPowerMeasurement m;
    if (malformed(decodeCyclingPower(value, length, m))) {
        dropMalformed(characteristicName(FitnessCharacteristic::CyclingPowerMeasurement), now);
        return;
    }
    readings.power.store(m.instantaneousPower);
    takeCrank(m.crank, now);
    takeWheel(m.wheel, now);
    published(now);
}

void FitnessSession::takeSpeedCadence(const std::uint8_t* value, std::uint8_t length, float now) {
    SpeedCadenceMeasurement m;
    if (malformed(decodeSpeedCadence(value, length, m))) {
        dropMalformed(characteristicName(FitnessCharacteristic::CscMeasurement), now);
        return;
    }
    takeCrank(m.crank, now);
    takeWheel(m.wheel, now);
    published(now);
}

void FitnessSession::takeCrank(const RevolutionData& crank, float now) {
    if (!crank.present) return;
    countRevolutions(crank_, crank, now);
    readings.cadence.store(revolutionsPerMinute(crank_, now));
    readings.lastCadenceTime.store(crank_.lastEventHostTime);
    readings.crankEighths.store(crankEighths(crank_));
}

void FitnessSession::takeWheel(const RevolutionData& wheel, float now) {
    if (!wheel.present) return;
    countRevolutions(wheel_, wheel, now);
    // revolutions per minute x metres per revolution x 60 / 1000 = km/h
    readings.deviceSpeed.store(revolutionsPerMinute(wheel_, now) * kWheelCircumferenceMetres * 0.06f);
    readings.distance.store(static_cast<float>(wheel_.totalRevolutions) * kWheelCircumferenceMetres);
}

void FitnessSession::takeHeartRate(const std::uint8_t* value, std::uint8_t length, float now) {
    HeartRateMeasurement m;
    if (malformed(decodeHeartRate(value, length, m))) {
        dropMalformed(characteristicName(FitnessCharacteristic::HeartRateMeasurement), now);
        return;
    }
    readings.heartRate.store(m.heartRate);
    readings.lastRrInterval.store(m.rrCount > 0 ? m.rrIntervals[m.rrCount - 1] : std::uint16_t{0});
    published(now);
}

void FitnessSession::takeMachineStatus(const std::uint8_t* value, std::uint8_t length, float now) {
    FitnessMachineStatus status;
    if (malformed(decodeMachineStatus(value, length, status))) {
        dropMalformed(characteristicName(FitnessCharacteristic::MachineStatus), now);
        return;
    }
    if (status.opcode == kFtmsStatusControlPermissionLost) bump(control.controlLost);
    if (status.opcode == kFtmsStatusReset) bump(control.resets);
}

void FitnessSession::takeControlResponse(const std::uint8_t* value, std::uint8_t length, float now) {
    ControlPointResponse response;
    if (malformed(decodeControlPointResponse(value, length, response))) {
        dropMalformed(characteristicName(FitnessCharacteristic::ControlPoint), now);
        return;
    }
    control.responseOp.store(response.requestOp);
    control.responseResult.store(response.result);
    bump(control.responses);
}

void FitnessSession::published(float now) {
    readings.recordTime.store(now);
    bump(readings.notifications);
}

void FitnessSession::dropMalformed(const char* what, float now) {
    ++dropped_;
    if (dropLineShown_ && now - dropLineTime_ < kMalformedLineSeconds) return;
    diag("Fitness device: malformed %s dropped (%u since the last line)\n", what,
         static_cast<unsigned>(dropped_));
    dropped_ = 0;
    dropLineShown_ = true;
    dropLineTime_ = now;
}

// ---------------------------------------------------------------- host side

bool FitnessSession::overdue(float now) const {
    if (writePending_.load()) {
        float start = writeStart_.load();
        if (start < 0.0f) {
            writeStart_.store(now);
            start = now;
        }
        return now - start > kFitnessProcedureSeconds;
    }
    if (!procedureActive_.load(std::memory_order_acquire)) return false;
    const Stage stage = stage_.load(std::memory_order_acquire);
    if (stage != Discovering && stage != Reading && stage != Configuring) return false;
    return now - procedureStart_.load() > kFitnessProcedureSeconds;
}

FitnessSession::Stage FitnessSession::stage() const { return stage_.load(std::memory_order_acquire); }
std::uint8_t FitnessSession::connection() const { return connection_.load(); }
std::uint32_t FitnessSession::service() const { return service_.load(); }
bool FitnessSession::controllable() const { return controllable_.load(); }

FitnessMachineFeatures FitnessSession::features() const {
    return FitnessMachineFeatures{machineFeatures_.load(), targetSettings_.load()};
}

ResistanceLevelRange FitnessSession::resistanceRange() const {
    return ResistanceLevelRange{rangeMinimum_.load(), rangeMaximum_.load(), rangeIncrement_.load()};
}

bool FitnessSession::writeControlPoint(const ControlPointRequest& request) {
    return writeControlPoint(request, -1.0f);
}

bool FitnessSession::writeControlPoint(const ControlPointRequest& request, float now) {
    if (stage() != Streaming || request.length == 0 || request.length > sizeof request.bytes) return false;
    const std::uint16_t handle = controlPointHandle_.load();
    if (handle == 0) return false;
    bool idle = false;
    if (!writePending_.raw().compare_exchange_strong(idle, true)) return false;
    writeStart_.store(now);
    bgapiSend(kCommandAttclientAttributeWrite, connection_.load(), handle, request.length, request.bytes);
    return true;
}

}  // namespace kx
