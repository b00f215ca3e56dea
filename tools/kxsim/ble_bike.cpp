#include "tools/kxsim/ble_bike.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace kxsim::ble {
namespace {

constexpr std::uint8_t kLfidAnswerCode = 59;
constexpr std::uint8_t kStatusNoLfid = 1;
// From the end code to the dropped link, and from there to advertising again.
constexpr double kRestartDelay = 0.1;
constexpr double kBootTime = 0.5;

bool switchesOn(const std::uint8_t* data, std::size_t size) { return size >= 1 && (data[0] & 1) != 0; }

}  // namespace

BleBike::BleBike(const BleBikeOptions& options, const BleLoaderOptions& loader, EventLog log)
    : options_(options),
      loaderOptions_(loader),
      log_(std::move(log)),
      sensor_(options.hardwareType, options.recordRateHz, options.cadenceRpm, options.heartRateBpm),
      loader_(loader, log_),
      firmwareVersion_(options.firmwareVersion) {}

Bytes BleBike::advertisingData() const {
    const auto uuid = advertisedServiceUuid(options_.service);
    Bytes data(5 + uuid.size());
    data[0] = 0x02;  // flags: LE general discoverable, no BR/EDR
    data[1] = 0x01;
    data[2] = 0x06;
    data[3] = 0x11;  // complete list of 128-bit service UUIDs
    data[4] = 0x07;
    std::copy(uuid.begin(), uuid.end(), data.begin() + 5);
    return data;
}

Bytes BleBike::scanResponseData() const {
    static constexpr std::string_view kName = "Sim bike";
    Bytes data;
    data.reserve(2 + kName.size() + 18);
    data.push_back(static_cast<std::uint8_t>(kName.size() + 1));
    data.push_back(0x09);  // complete local name
    for (char c : kName) data.push_back(static_cast<std::uint8_t>(c));
    const Bytes advertised = advertisingData();
    data.insert(data.end(), advertised.begin() + 3, advertised.end());  // the UUID list, without the flags
    return data;
}

void BleBike::connect() {
    connected_ = true;
    sensorNotifications_ = false;
    responseNotifications_ = false;
    sensor_.stop();
    loader_.reset();
}

void BleBike::disconnect() {
    connected_ = false;
    sensorNotifications_ = false;
    responseNotifications_ = false;
    sensor_.stop();
    loader_.reset();
    restartAt_ = -1.0;
}

bool BleBike::write(std::uint16_t handle, const std::uint8_t* data, std::size_t size, double now,
                    std::vector<GattValue>& notifications) {
    switch (handle) {
        case kSensorSwitchHandle:
            sensorNotifications_ = switchesOn(data, size);
            if (sensorNotifications_ && !sensor_.running()) sensor_.start(now);
            if (!sensorNotifications_) sensor_.stop();
            break;
        case kResponseSwitchHandle:
            responseNotifications_ = switchesOn(data, size);
            break;
        case kCommandHandle:
            onCommand(data, size, notifications);
            if (loader_.finished() && loader_.restartsWhenFinished() && restartAt_ < 0)
                restartAt_ = now + kRestartDelay;
            break;
        case kFirmwareHandle:
            return loader_.onData(data, size);
        default:
            log_("bike: write to unknown handle " + std::to_string(handle));
            break;
    }
    return loader_.acknowledging();
}

void BleBike::onCommand(const std::uint8_t* data, std::size_t size, std::vector<GattValue>& notifications) {
    if (size == 0) {
        log_("bike: empty command");
        return;
    }
    const std::uint8_t code = data[0];
    switch (code) {
        case kResistanceCode:
            if (size < 2) {
                log_("bike: resistance code without a level");
            } else {
                log_("host: resistance " + std::to_string(data[1]));
            }
            return;
        case kHeadsetCode:
            if (size < 2) {
                log_("bike: headset code without a value");
            } else {
                log_(data[1] != 0 ? "host: headset on" : "host: headset off");
            }
            return;
        case kLfidCode:
            if (options_.lfid) {
                Bytes record = {24, 0, kLfidAnswerCode};
                record.insert(record.end(), options_.lfid->begin(), options_.lfid->end());
                respond(std::move(record), notifications);
            } else {
                respond({2, kStatusNoLfid, kLfidAnswerCode}, notifications);
            }
            return;
        case kAfterStartCode:
        case kBlockCode:
        case kPageCode:
        case kEndCode:
            if (const auto status = loader_.onCode(code)) respond({2, *status, code}, notifications);
            return;
        default: {
            char line[48];
            std::snprintf(line, sizeof line, "bike: unknown code 0x%02x", code);
            log_(line);
            return;
        }
    }
}

void BleBike::respond(Bytes record, std::vector<GattValue>& notifications) {
    if (!responseNotifications_) {
        char line[80];
        std::snprintf(line, sizeof line, "bike: answer to 0x%02x not sent, notifications of 31 are off",
                      record[2]);
        log_(line);
        return;
    }
    notifications.push_back({kResponseHandle, std::move(record)});
}

std::optional<Bytes> BleBike::read(std::uint16_t handle) const {
    if (handle == kInfoHandle) {
        return Bytes{static_cast<std::uint8_t>(options_.hardwareType),
                     static_cast<std::uint8_t>(firmwareVersion_)};
    }
    return std::nullopt;
}

void BleBike::collect(double now, std::vector<GattValue>& notifications) {
    Bytes record;
    while (connected_ && sensor_.nextRecord(now, record)) {
        if (streaming_ && sensorNotifications_) notifications.push_back({kSensorHandle, record});
    }
}

bool BleBike::restartDue(double now) {
    if (restartAt_ < 0 || now < restartAt_) return false;
    firmwareVersion_ =
        loaderOptions_.newFirmwareVersion >= 0 ? loaderOptions_.newFirmwareVersion : firmwareVersion_ + 1;
    log_("bike: restart with firmware version " + std::to_string(firmwareVersion_));
    disconnect();
    advertisingFrom_ = now + kBootTime;
    return true;
}

}  // namespace kxsim::ble
