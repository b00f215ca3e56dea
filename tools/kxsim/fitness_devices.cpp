#include "tools/kxsim/fitness_devices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kxsim::ble {
namespace {

constexpr std::uint16_t kGenericAccess = 0x1800, kGenericAttribute = 0x1801;
constexpr std::uint16_t kFitnessMachine = 0x1826, kCyclingPower = 0x1818, kSpeedCadence = 0x1816,
                        kHeartRate = 0x180D;
constexpr std::uint8_t kVendorService[16] = {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0,
                                             0x93, 0xF3, 0xA3, 0xB5, 0x01, 0x00, 0x40, 0x6E};
constexpr std::uint8_t kVendorCharacteristic[16] = {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0,
                                                    0x93, 0xF3, 0xA3, 0xB5, 0x02, 0x00, 0x40, 0x6E};

// Control point op codes and results.
constexpr std::uint8_t kRequestControl = 0x00, kReset = 0x01, kTargetResistance = 0x04, kTargetPower = 0x05,
                       kStart = 0x07, kStop = 0x08, kSimulation = 0x11, kResponseCode = 0x80;
constexpr std::uint8_t kSuccess = 0x01, kNotSupported = 0x02, kInvalidParameter = 0x03,
                       kControlNotPermitted = 0x05;

// Supported resistance level range in 0.1 steps: 1.0 to 24.0, step 1.0.
constexpr int kResistanceMinimum = 10, kResistanceMaximum = 240, kResistanceIncrement = 10;

// Seconds between measurements; the strap with several RR values sends every other second.
constexpr double kBikeDataPeriod = 0.25, kPowerPeriod = 0.25, kCscPeriod = 0.5, kHeartRatePeriod = 1.0,
                 kSlowHeartRatePeriod = 2.0;
// From a control point write to its indication, and to the status notification after it.
constexpr double kAnswerDelay = 0.03, kStatusDelay = 0.05;

constexpr double kKmhPerRpm = 0.3;  // the simulated machine's gearing
constexpr std::size_t kMaxRrValues = 8;

std::int32_t clampS16(double value) {
    return static_cast<std::int32_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

std::uint32_t clampU16(double value) {
    return static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 65535L));
}

void schedule(double& next, double now, double period) {
    next += period;
    if (next <= now) next = now + period;
}

}  // namespace

bool parseFitnessProfile(const std::string& name, FitnessProfile& profile) {
    static const std::pair<const char*, FitnessProfile> kNames[] = {
        {"ftms", FitnessProfile::Ftms},    {"power", FitnessProfile::Power},     {"csc", FitnessProfile::Csc},
        {"hr", FitnessProfile::HeartRate}, {"trainer", FitnessProfile::Trainer},
    };
    for (const auto& [text, value] : kNames) {
        if (name == text) {
            profile = value;
            return true;
        }
    }
    return false;
}

bool parseFitnessQuirk(const std::string& name, std::uint32_t& quirk) {
    static const std::pair<const char*, std::uint32_t> kNames[] = {
        {"needsstart", kQuirkNeedsStart},
        {"lockup", kQuirkLockUpOnControl},
        {"s16resistance", kQuirkS16Resistance},
        {"noresistance", kQuirkRefusesResistance},
        {"split", kQuirkSplitBikeData},
        {"crankwrap", kQuirkCrankNearWrap},
        {"repeatcrank", kQuirkRepeatedCrankEvent},
        {"u16rr", kQuirkStrapU16Rr},
    };
    for (const auto& [text, value] : kNames) {
        if (name == text) {
            quirk = value;
            return true;
        }
    }
    return false;
}

FitnessDeviceOptions fitnessDeviceOptions(FitnessProfile profile, std::uint32_t quirks, int index) {
    FitnessDeviceOptions options;
    options.profile = profile;
    options.quirks = quirks;
    const auto first = static_cast<std::uint8_t>(0x11 + index);
    switch (profile) {
        case FitnessProfile::Ftms:
            options.address = {first, 0x26, 0x18, 0x00, 0x5A, 0xC3};
            options.addressType = 1;
            options.name = "Sim FTMS Bike";
            break;
        case FitnessProfile::Power:
            options.address = {first, 0x18, 0x18, 0x00, 0x24, 0x00};
            options.addressType = 0;
            options.name = "Sim Power";
            break;
        case FitnessProfile::Csc:
            options.address = {first, 0x16, 0x18, 0x00, 0x24, 0x00};
            options.addressType = 0;
            options.name = "Sim Cadence";
            break;
        case FitnessProfile::HeartRate:
            options.address = {first, 0x0D, 0x18, 0x00, 0x7E, 0xE1};
            options.addressType = 1;
            options.name = "Sim HR Strap";
            break;
        case FitnessProfile::Trainer:
            options.address = {first, 0x77, 0x18, 0x00, 0x3B, 0xD2};
            options.addressType = 1;
            options.name = "Sim Trainer";
            break;
    }
    // The strap measures the heart; a bike has no pulse of its own unless asked.
    options.heartRateBpm = profile == FitnessProfile::HeartRate ? 70.0 : 0.0;
    return options;
}

FitnessDevice::FitnessDevice(const FitnessDeviceOptions& options, EventLog log)
    : options_(options), log_(std::move(log)) {
    const bool nearWrap = has(kQuirkCrankNearWrap);
    crankRevolutions_ = nearWrap ? 65530.0 : 0.0;
    crankClockOffset_ = nearWrap ? 0xFF00 / 1024.0 : 12.5;
    crankEventTime_ = crankClockOffset_;
    buildTable();
}

bool FitnessDevice::offersMachine() const {
    return options_.profile == FitnessProfile::Ftms || options_.profile == FitnessProfile::Trainer;
}
bool FitnessDevice::offersPower() const {
    return options_.profile == FitnessProfile::Power || options_.profile == FitnessProfile::Trainer;
}
bool FitnessDevice::offersCsc() const {
    return options_.profile == FitnessProfile::Csc || options_.profile == FitnessProfile::Trainer;
}
bool FitnessDevice::offersHeartRate() const { return options_.profile == FitnessProfile::HeartRate; }

void FitnessDevice::buildTable() {
    const Bytes name(options_.name.begin(), options_.name.end());
    const std::uint16_t appearance = offersHeartRate() ? 0x0341 : 0x0480;
    gatt_.addService(0x0001, 0x0005, shortGattUuid(kGenericAccess));
    gatt_.addCharacteristic(0x0002, shortGattUuid(0x2A00), kPropertyRead, name);
    gatt_.addCharacteristic(0x0004, shortGattUuid(0x2A01), kPropertyRead,
                            BgapiPayload().u16(appearance).bytes());
    gatt_.addService(0x0008, 0x000B, shortGattUuid(kGenericAttribute));
    gatt_.addCharacteristic(0x0009, shortGattUuid(0x2A05), kPropertyIndicate);
    gatt_.addConfiguration(0x000B);
    if (offersMachine()) {
        std::uint32_t measured = 1u << 1 | 1u << 2 | 1u << 7 | 1u << 10 | 1u << 12 | 1u << 14;
        if (has(kQuirkSplitBikeData)) measured |= 1u << 0 | 1u << 9;
        const std::uint32_t targets = 1u << 2 | 1u << 3 | 1u << 13;
        gatt_.addService(0x0020, 0x0031, shortGattUuid(kFitnessMachine));
        gatt_.addCharacteristic(0x0021, shortGattUuid(0x2ACC), kPropertyRead,
                                BgapiPayload().u32(measured).u32(targets).bytes());
        gatt_.addCharacteristic(0x0023, shortGattUuid(0x2AD2), kPropertyNotify);
        const std::string description = "Indoor Bike Data";
        gatt_.addDescriptor(0x0025, kUserDescriptionUuid, Bytes(description.begin(), description.end()));
        gatt_.addConfiguration(FitnessHandles::kIndoorBikeDataConfig);
        gatt_.addCharacteristic(
            0x0027, shortGattUuid(0x2AD6), kPropertyRead,
            BgapiPayload().u16(kResistanceMinimum).u16(kResistanceMaximum).u16(kResistanceIncrement).bytes());
        gatt_.addCharacteristic(0x0029, shortGattUuid(0x2AD9), kPropertyWrite | kPropertyIndicate);
        gatt_.addConfiguration(FitnessHandles::kControlPointConfig);
        gatt_.addCharacteristic(0x002C, shortGattUuid(0x2ADA), kPropertyNotify);
        gatt_.addConfiguration(FitnessHandles::kMachineStatusConfig);
    }
    if (offersPower()) {
        gatt_.addService(0x0040, 0x0047, shortGattUuid(kCyclingPower));
        gatt_.addCharacteristic(0x0041, shortGattUuid(0x2A63), kPropertyNotify);
        gatt_.addConfiguration(FitnessHandles::kPowerMeasurementConfig);
        gatt_.addCharacteristic(0x0044, shortGattUuid(0x2A65), kPropertyRead,
                                BgapiPayload().u32(1u << 3).bytes());
        gatt_.addCharacteristic(0x0046, shortGattUuid(0x2A5D), kPropertyRead, Bytes{0x05});
    }
    if (offersCsc()) {
        gatt_.addService(0x0050, 0x0055, shortGattUuid(kSpeedCadence));
        gatt_.addCharacteristic(0x0051, shortGattUuid(0x2A5B), kPropertyNotify);
        gatt_.addConfiguration(FitnessHandles::kCscMeasurementConfig);
        gatt_.addCharacteristic(0x0054, shortGattUuid(0x2A5C), kPropertyRead,
                                BgapiPayload().u16(1u << 1).bytes());
    }
    if (offersHeartRate()) {
        gatt_.addService(0x0060, 0x0065, shortGattUuid(kHeartRate));
        gatt_.addCharacteristic(0x0061, shortGattUuid(0x2A37), kPropertyNotify);
        gatt_.addConfiguration(FitnessHandles::kHeartRateMeasurementConfig);
        gatt_.addCharacteristic(0x0064, shortGattUuid(0x2A38), kPropertyRead, Bytes{0x01});
    }
    // A maker's own service with 128-bit UUIDs, the last one running to the end of the handles.
    gatt_.addService(0x0080, 0xFFFF, GattUuid(std::begin(kVendorService), std::end(kVendorService)));
    gatt_.addCharacteristic(0x0081,
                            GattUuid(std::begin(kVendorCharacteristic), std::end(kVendorCharacteristic)),
                            kPropertyRead | kPropertyNotify, Bytes{0x00});
    gatt_.addConfiguration(0x0083);
}

Bytes FitnessDevice::advertisingData() const {
    Bytes uuids;
    const auto add = [&](std::uint16_t uuid) {
        uuids.push_back(static_cast<std::uint8_t>(uuid));
        uuids.push_back(static_cast<std::uint8_t>(uuid >> 8));
    };
    if (offersCsc()) add(kSpeedCadence);
    if (offersMachine()) add(kFitnessMachine);
    if (offersPower()) add(kCyclingPower);
    if (offersHeartRate()) add(kHeartRate);
    // Built by appending: GCC 12 at -O2 reports a false out-of-bounds copy
    // when a short vector grows by insert.
    BgapiPayload data;
    data.u8(0x02).u8(0x01).u8(0x06);  // flags: LE general discoverable, no BR/EDR
    data.u8(static_cast<std::uint32_t>(uuids.size() + 1)).u8(0x03);
    for (std::uint8_t byte : uuids) data.u8(byte);
    if (offersMachine()) {
        // Service data: the machine is available, and an indoor bike.
        data.u8(0x06).u8(0x16).u16(kFitnessMachine).u8(0x01).u16(1u << 5);
    }
    return data.bytes();
}

Bytes FitnessDevice::scanResponseData() const {
    BgapiPayload data;
    data.u8(static_cast<std::uint32_t>(options_.name.size() + 1)).u8(0x09);
    for (char c : options_.name) data.u8(static_cast<std::uint8_t>(c));
    return data.bytes();
}

void FitnessDevice::connect(double now) {
    advance(now);
    connected_ = true;
    controlled_ = false;
    started_ = false;
    locked_ = false;
    targetPower_ = -1.0;
    pending_.clear();
    rrIntervals_.clear();
    gatt_.resetConfigurations();
    connectedAt_ = now;
    nextBikeData_ = now + kBikeDataPeriod;
    nextPower_ = now + kPowerPeriod;
    nextCsc_ = now + kCscPeriod;
    nextHeartRate_ = now + (has(kQuirkStrapU16Rr) ? kSlowHeartRatePeriod : kHeartRatePeriod);
}

void FitnessDevice::disconnect() {
    connected_ = false;
    controlled_ = false;
    locked_ = false;
    pending_.clear();
}

void FitnessDevice::setCadence(double rpm, double now) {
    advance(now);
    options_.cadenceRpm = std::max(0.0, rpm);
}

void FitnessDevice::setHeartRate(double bpm, double now) {
    advance(now);
    options_.heartRateBpm = std::max(0.0, bpm);
}

void FitnessDevice::loseControl(double now) {
    if (!connected_ || !controlled_) return;
    controlled_ = false;
    status({0xFF}, now);
}

void FitnessDevice::advance(double now) {
    const double dt = now - advancedTo_;
    if (dt <= 0) return;
    const double perSecond = options_.cadenceRpm / 60.0;
    const double before = crankRevolutions_;
    crankRevolutions_ += perSecond * dt;
    if (perSecond > 0 && std::floor(crankRevolutions_) > std::floor(before)) {
        // The time of the last whole revolution, on the device's own clock.
        crankEventTime_ =
            advancedTo_ + crankClockOffset_ + (std::floor(crankRevolutions_) - before) / perSecond;
    }
    if (!has(kQuirkNeedsStart) || started_) distanceMetres_ += options_.cadenceRpm * kKmhPerRpm / 3.6 * dt;
    const double beatsPerSecond = options_.heartRateBpm / 60.0;
    beatPhase_ += beatsPerSecond * dt;
    while (beatsPerSecond > 0 && beatPhase_ >= 1.0) {
        beatPhase_ -= 1.0;
        const double beat = now - beatPhase_ / beatsPerSecond;
        if (lastBeat_ >= 0 && rrIntervals_.size() < kMaxRrValues) {
            rrIntervals_.push_back(static_cast<std::uint16_t>(clampU16((beat - lastBeat_) * 1024.0)));
        }
        lastBeat_ = beat;
    }
    advancedTo_ = now;
}

std::uint16_t FitnessDevice::write(std::uint16_t handle, const std::uint8_t* data, std::size_t size,
                                   double now) {
    if (const auto result = gatt_.write(handle, data, size)) return *result;
    if (handle != FitnessHandles::kControlPoint) return kAttWriteNotPermitted;
    if ((gatt_.configuration(handle) & 0x02) == 0) return kAttConfigurationImproper;
    if (size == 0) return kAttInvalidLength;
    if (!locked_) onControlPoint(data, size, now);
    return 0;
}

void FitnessDevice::onControlPoint(const std::uint8_t* data, std::size_t size, double now) {
    const std::uint8_t op = data[0];
    const std::size_t parameter = size - 1;
    if (op == kRequestControl) {
        if (has(kQuirkLockUpOnControl)) {
            locked_ = true;
            pending_.clear();
            log_("ftms: locked up");
            return;
        }
        log_("ftms: request control");
        controlled_ = true;
        answer(op, kSuccess, now);
        return;
    }
    if (!controlled_) {
        answer(op, kControlNotPermitted, now);
        return;
    }
    char line[64];
    switch (op) {
        case kReset:
            if (parameter != 0) break;
            log_("ftms: reset");
            controlled_ = false;
            started_ = false;
            targetPower_ = -1.0;
            resistance_ = 0.0;
            answer(op, kSuccess, now);
            status({0x01}, now);
            return;
        case kTargetResistance: {
            if (has(kQuirkRefusesResistance)) {
                answer(op, kNotSupported, now);
                return;
            }
            const bool wide = parameter == 2;
            if ((parameter != 1 && !wide) || (has(kQuirkS16Resistance) && !wide)) break;
            const int tenths = wide ? static_cast<std::int16_t>(data[1] | data[2] << 8) : data[1];
            if (tenths < kResistanceMinimum || tenths > kResistanceMaximum) break;
            resistance_ = tenths / 10.0;
            std::snprintf(line, sizeof line, "ftms: resistance %.1f", resistance_);
            log_(line);
            answer(op, kSuccess, now);
            status(wide ? Bytes{0x07, data[1], data[2]} : Bytes{0x07, data[1]}, now);
            return;
        }
        case kTargetPower: {
            if (parameter != 2) break;
            const auto watts = static_cast<std::int16_t>(data[1] | data[2] << 8);
            targetPower_ = watts;
            log_("ftms: target power " + std::to_string(watts));
            answer(op, kSuccess, now);
            status({0x08, data[1], data[2]}, now);
            return;
        }
        case kStart:
            if (parameter != 0) break;
            log_("ftms: start");
            started_ = true;
            answer(op, kSuccess, now);
            status({0x04}, now);
            return;
        case kStop:
            if (parameter != 1 || (data[1] != 1 && data[1] != 2)) break;
            log_("ftms: stop");
            started_ = false;
            answer(op, kSuccess, now);
            status({0x02, data[1]}, now);
            return;
        case kSimulation: {
            if (parameter != 6) break;
            const auto grade = static_cast<std::int16_t>(data[3] | data[4] << 8);
            std::snprintf(line, sizeof line, "ftms: grade %.2f", grade / 100.0);
            log_(line);
            answer(op, kSuccess, now);
            status({0x12, data[1], data[2], data[3], data[4], data[5], data[6]}, now);
            return;
        }
        default:
            answer(op, kNotSupported, now);
            return;
    }
    answer(op, kInvalidParameter, now);
}

void FitnessDevice::answer(std::uint8_t op, std::uint8_t result, double now) {
    pending_.push_back(
        {now + kAnswerDelay, {FitnessHandles::kControlPoint, {kResponseCode, op, result}, true}});
}

void FitnessDevice::status(Bytes status, double now) {
    pending_.push_back({now + kStatusDelay, {FitnessHandles::kMachineStatus, std::move(status), false}});
}

void FitnessDevice::notify(std::uint16_t handle, Bytes value, std::vector<DeviceValue>& values) const {
    if ((gatt_.configuration(handle) & 0x01) != 0) values.push_back({handle, std::move(value), false});
}

void FitnessDevice::collect(double now, std::vector<DeviceValue>& values) {
    advance(now);
    if (!connected_) return;
    while (!pending_.empty() && pending_.front().due <= now) {
        DeviceValue value = std::move(pending_.front().value);
        pending_.pop_front();
        const std::uint16_t wanted = value.indication ? 0x02 : 0x01;
        if ((gatt_.configuration(value.handle) & wanted) != 0) values.push_back(std::move(value));
    }
    if (locked_ || !streaming_) return;
    if (offersMachine() && now >= nextBikeData_) {
        schedule(nextBikeData_, now, kBikeDataPeriod);
        if ((gatt_.configuration(FitnessHandles::kIndoorBikeData) & 0x01) != 0) appendIndoorBikeData(values);
    }
    const int copies = has(kQuirkRepeatedCrankEvent) ? 2 : 1;
    if (offersPower() && now >= nextPower_) {
        schedule(nextPower_, now, kPowerPeriod);
        for (int i = 0; i < copies; ++i)
            notify(FitnessHandles::kPowerMeasurement, powerMeasurement(), values);
    }
    if (offersCsc() && now >= nextCsc_) {
        schedule(nextCsc_, now, kCscPeriod);
        for (int i = 0; i < copies; ++i) notify(FitnessHandles::kCscMeasurement, cscMeasurement(), values);
    }
    if (offersHeartRate() && now >= nextHeartRate_) {
        schedule(nextHeartRate_, now, has(kQuirkStrapU16Rr) ? kSlowHeartRatePeriod : kHeartRatePeriod);
        Bytes measurement = heartRateMeasurement();
        notify(FitnessHandles::kHeartRateMeasurement, std::move(measurement), values);
    }
}

void FitnessDevice::appendIndoorBikeData(std::vector<DeviceValue>& values) const {
    const bool moving = !has(kQuirkNeedsStart) || started_;
    const double cadence = moving ? options_.cadenceRpm : 0.0;
    const double power = !moving ? 0.0 : targetPower_ >= 0 ? targetPower_ : options_.powerWatts;
    const double elapsed = std::max(0.0, advancedTo_ - connectedAt_);
    const auto speed = clampU16(cadence * kKmhPerRpm * 100.0);
    const auto distance = static_cast<std::uint32_t>(std::min(distanceMetres_, 16777215.0));
    const auto resistance = clampS16(resistance_ * 10.0);
    const auto heartRate =
        static_cast<std::uint8_t>(std::clamp(std::lround(options_.heartRateBpm), 0L, 255L));
    if (!has(kQuirkSplitBikeData)) {
        // Speed (flag 0 clear), cadence, distance, resistance, power, heart rate, elapsed time: 16 bytes.
        BgapiPayload data;
        data.u16(1u << 2 | 1u << 4 | 1u << 5 | 1u << 6 | 1u << 9 | 1u << 11);
        data.u16(speed).u16(clampU16(cadence * 2.0)).u16(distance).u8(distance >> 16);
        data.u16(static_cast<std::uint32_t>(resistance)).u16(static_cast<std::uint32_t>(clampS16(power)));
        data.u8(heartRate).u16(clampU16(elapsed));
        notify(FitnessHandles::kIndoorBikeData, data.bytes(), values);
        return;
    }
    // 27 bytes in all, more than a notification holds: averages, cadence and
    // distance first with "more data" set, then the rest with the speed.
    const double averageSpeed = elapsed > 0 ? distanceMetres_ / elapsed * 3.6 : 0.0;
    BgapiPayload first;
    first.u16(1u << 0 | 1u << 1 | 1u << 2 | 1u << 3 | 1u << 4);
    first.u16(clampU16(averageSpeed * 100.0)).u16(clampU16(cadence * 2.0)).u16(clampU16(cadence * 2.0));
    first.u16(distance).u8(distance >> 16);
    notify(FitnessHandles::kIndoorBikeData, first.bytes(), values);
    BgapiPayload second;
    second.u16(1u << 5 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 9 | 1u << 11);
    second.u16(speed).u16(static_cast<std::uint32_t>(resistance));
    second.u16(static_cast<std::uint32_t>(clampS16(power))).u16(static_cast<std::uint32_t>(clampS16(power)));
    // Energy: total kcal, kcal per hour, kcal per minute, as a rider's metabolism turns the power.
    const double kcalPerHour = power * 3.6;
    second.u16(clampU16(kcalPerHour * elapsed / 3600.0)).u16(clampU16(kcalPerHour));
    second.u8(static_cast<std::uint32_t>(std::min(255.0, kcalPerHour / 60.0)));
    second.u8(heartRate).u16(clampU16(elapsed));
    notify(FitnessHandles::kIndoorBikeData, second.bytes(), values);
}

Bytes FitnessDevice::powerMeasurement() const {
    const auto revolutions = static_cast<std::uint64_t>(std::floor(crankRevolutions_)) & 0xFFFF;
    const auto eventTime = static_cast<std::uint64_t>(std::llround(crankEventTime_ * 1024.0)) & 0xFFFF;
    const double power = targetPower_ >= 0 ? targetPower_ : options_.powerWatts;
    return BgapiPayload()
        .u16(1u << 5)
        .u16(static_cast<std::uint32_t>(clampS16(power)))
        .u16(static_cast<std::uint32_t>(revolutions))
        .u16(static_cast<std::uint32_t>(eventTime))
        .bytes();
}

Bytes FitnessDevice::cscMeasurement() const {
    const auto revolutions = static_cast<std::uint64_t>(std::floor(crankRevolutions_)) & 0xFFFF;
    const auto eventTime = static_cast<std::uint64_t>(std::llround(crankEventTime_ * 1024.0)) & 0xFFFF;
    return BgapiPayload()
        .u8(1u << 1)
        .u16(static_cast<std::uint32_t>(revolutions))
        .u16(static_cast<std::uint32_t>(eventTime))
        .bytes();
}

Bytes FitnessDevice::heartRateMeasurement() {
    const bool wide = has(kQuirkStrapU16Rr);
    const auto bpm = clampU16(options_.heartRateBpm);
    std::uint8_t flags = 0x06;  // contact supported and detected
    if (wide) flags |= 0x01;
    if (!rrIntervals_.empty()) flags |= 0x10;
    BgapiPayload data;
    data.u8(flags);
    if (wide) {
        data.u16(bpm);
    } else {
        data.u8(std::min<std::uint32_t>(bpm, 255));
    }
    for (std::uint16_t rr : rrIntervals_) data.u16(rr);
    rrIntervals_.clear();
    return data.bytes();
}

std::unique_ptr<FitnessDevice> makeFitnessDevice(const FitnessDeviceOptions& options, EventLog log) {
    return std::make_unique<FitnessDevice>(options, std::move(log));
}

}  // namespace kxsim::ble
