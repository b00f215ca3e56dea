#pragma once
// A wireless bike in range of the dongle: what it advertises and its GATT
// server at fixed handles (no discovery). Writes of 01 00 to 25 and 32 switch
// on the notifications of 24 (sensor records) and 31 (response records); 17
// takes command codes, 28 firmware data, and 21 reads [hardware type,
// firmware version]. Response records are [count, status, code, data...].
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/kxsim/ble_loader.h"
#include "tools/kxsim/ble_options.h"
#include "tools/kxsim/ble_sensor.h"
#include "tools/kxsim/device_model.h"

namespace kxsim::ble {

inline constexpr std::uint16_t kCommandHandle = 17;
inline constexpr std::uint16_t kInfoHandle = 21;
inline constexpr std::uint16_t kSensorHandle = 24;
inline constexpr std::uint16_t kSensorSwitchHandle = 25;
inline constexpr std::uint16_t kFirmwareHandle = 28;
inline constexpr std::uint16_t kResponseHandle = 31;
inline constexpr std::uint16_t kResponseSwitchHandle = 32;

inline constexpr std::uint8_t kResistanceCode = 0x39;
inline constexpr std::uint8_t kHeadsetCode = 0x3A;
inline constexpr std::uint8_t kLfidCode = 0x3B;

struct GattValue {
    std::uint16_t handle;
    Bytes value;
};

class BleBike {
public:
    BleBike(const BleBikeOptions& options, const BleLoaderOptions& loader, EventLog log);

    const BleAddress& address() const { return options_.address; }
    std::uint8_t addressType() const { return options_.addressType; }
    int firmwareVersion() const { return firmwareVersion_; }
    bool connected() const { return connected_; }
    // Not connected and not restarting.
    bool advertising(double now) const { return !connected_ && now >= advertisingFrom_; }

    // Flags, then the complete list of 128-bit service UUIDs.
    Bytes advertisingData() const;
    // The answer to an active scan: a name, and the UUID list again.
    Bytes scanResponseData() const;

    // A connection starts with every notification off, as without bonding.
    void connect();
    void disconnect();

    // A write on the connection; false when the bike does not acknowledge it.
    // Response records it causes are appended to `notifications`.
    bool write(std::uint16_t handle, const std::uint8_t* data, std::size_t size, double now,
               std::vector<GattValue>& notifications);
    std::optional<Bytes> read(std::uint16_t handle) const;

    // Sensor records due by `now`.
    void collect(double now, std::vector<GattValue>& notifications);

    // True once, when the bike restarts after a finished update: the link
    // drops, and the bike advertises again a little later with its new version.
    bool restartDue(double now);

    void setStreaming(bool on) { streaming_ = on; }
    void setCadence(double rpm, double now) { sensor_.setCadence(rpm, now); }
    void setHeartRate(double bpm, double now) { sensor_.setHeartRate(bpm, now); }
    void setButtons(std::uint16_t pressed) { sensor_.setButtons(pressed); }

private:
    void onCommand(const std::uint8_t* data, std::size_t size, std::vector<GattValue>& notifications);
    void respond(Bytes record, std::vector<GattValue>& notifications);

    BleBikeOptions options_;
    BleLoaderOptions loaderOptions_;
    EventLog log_;
    SensorSource sensor_;
    FirmwareLoader loader_;
    int firmwareVersion_;
    bool connected_ = false;
    bool sensorNotifications_ = false;
    bool responseNotifications_ = false;
    bool streaming_ = true;
    double advertisingFrom_ = 0.0;
    double restartAt_ = -1.0;
};

}  // namespace kxsim::ble
