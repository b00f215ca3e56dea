#pragma once
// Standard Bluetooth LE fitness devices in range of the dongle: a fitness
// machine (indoor bike), a power meter, a speed and cadence sensor, a heart
// rate strap, and a trainer that offers the three bike services at once.
// Each has a real GATT table (see fitnessDeviceHandles below), advertises its
// 16-bit service UUIDs (the machine its service data too) and gives its name
// only in the scan response. Measurements are notified while their client
// configuration enables them; the machine's control point answers by
// indication (0x80, op, result) once the host holds control.
//
// Quirks, each a switch (the names are what parseFitnessQuirk takes):
//   needsstart     Indoor Bike Data carries zeros until the host starts the machine (op 07)
//   lockup         the machine locks up on Request Control: it answers nothing and
//                  stops notifying until the link drops
//   s16resistance  Set Target Resistance takes only an s16 parameter (u8: invalid parameter)
//   noresistance   Set Target Resistance is refused as not supported
//   split          each Indoor Bike Data record comes in two notifications ("more data")
//   crankwrap      the crank revolutions and event time start just before they wrap
//   repeatcrank    every crank measurement is sent twice, the second a repeated event
//   u16rr          the strap sends its rate as u16 with several RR intervals per packet
//
// Log lines: "ftms: request control", "ftms: reset", "ftms: start", "ftms:
// stop", "ftms: resistance L" (L in the machine's units, one decimal),
// "ftms: target power W", "ftms: grade G" (%, two decimals), "ftms: locked up".
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/kxsim/ble_bgapi.h"
#include "tools/kxsim/device_model.h"
#include "tools/kxsim/gatt_server.h"

namespace kxsim::ble {

enum class FitnessProfile { Ftms, Power, Csc, HeartRate, Trainer };

enum FitnessQuirk : std::uint32_t {
    kQuirkNeedsStart = 1u << 0,
    kQuirkLockUpOnControl = 1u << 1,
    kQuirkS16Resistance = 1u << 2,
    kQuirkRefusesResistance = 1u << 3,
    kQuirkSplitBikeData = 1u << 4,
    kQuirkCrankNearWrap = 1u << 5,
    kQuirkRepeatedCrankEvent = 1u << 6,
    kQuirkStrapU16Rr = 1u << 7,
};

// "ftms", "power", "csc", "hr", "trainer".
bool parseFitnessProfile(const std::string& name, FitnessProfile& profile);
// One quirk's name as listed above.
bool parseFitnessQuirk(const std::string& name, std::uint32_t& quirk);

struct FitnessDeviceOptions {
    FitnessProfile profile = FitnessProfile::Ftms;
    std::uint32_t quirks = 0;
    BleAddress address{};      // wire order
    std::uint8_t addressType;  // 0 public, 1 random
    std::string name;          // as the scan response gives it
    double cadenceRpm = 80.0;
    double powerWatts = 150.0;
    double heartRateBpm = 70.0;
};

// The defaults of a profile: a random static address for the machine, the
// trainer and the strap, a public one for the power meter and the sensor;
// `index` sets the address's first byte apart for several devices.
FitnessDeviceOptions fitnessDeviceOptions(FitnessProfile profile, std::uint32_t quirks = 0, int index = 0);

// The handles every profile uses for the services it has (the same block
// whatever else the device offers), with gaps between the services and a
// user description between one value and its client configuration.
struct FitnessHandles {
    // Fitness Machine 0x1826: 0x0020..0x0031
    static constexpr std::uint16_t kMachineFeature = 0x0022;  // read
    static constexpr std::uint16_t kIndoorBikeData = 0x0024;  // notify
    static constexpr std::uint16_t kIndoorBikeDataConfig = 0x0026;
    static constexpr std::uint16_t kResistanceRange = 0x0028;  // read
    static constexpr std::uint16_t kControlPoint = 0x002A;     // write, indicate
    static constexpr std::uint16_t kControlPointConfig = 0x002B;
    static constexpr std::uint16_t kMachineStatus = 0x002D;  // notify
    static constexpr std::uint16_t kMachineStatusConfig = 0x002E;
    // Cycling Power 0x1818: 0x0040..0x0047
    static constexpr std::uint16_t kPowerMeasurement = 0x0042;
    static constexpr std::uint16_t kPowerMeasurementConfig = 0x0043;
    // Cycling Speed and Cadence 0x1816: 0x0050..0x0055
    static constexpr std::uint16_t kCscMeasurement = 0x0052;
    static constexpr std::uint16_t kCscMeasurementConfig = 0x0053;
    // Heart Rate 0x180D: 0x0060..0x0065
    static constexpr std::uint16_t kHeartRateMeasurement = 0x0062;
    static constexpr std::uint16_t kHeartRateMeasurementConfig = 0x0063;
};

// A value the device sends on its own: a notification, or an indication.
struct DeviceValue {
    std::uint16_t handle;
    Bytes value;
    bool indication;
};

class FitnessDevice {
public:
    FitnessDevice(const FitnessDeviceOptions& options, EventLog log);

    const BleAddress& address() const { return options_.address; }
    std::uint8_t addressType() const { return options_.addressType; }
    const FitnessDeviceOptions& options() const { return options_; }
    bool connected() const { return connected_; }

    // Flags, the complete 16-bit service UUID list, the machine's service data.
    Bytes advertisingData() const;
    // The complete local name, and nothing else.
    Bytes scanResponseData() const;

    // A connection starts with every client configuration off (no bonding)
    // and without control.
    void connect(double now);
    void disconnect();

    GattTable& gatt() { return gatt_; }
    const GattTable& gatt() const { return gatt_; }

    // A write with response: the ATT result (0 success). Answers it causes
    // come later from collect().
    std::uint16_t write(std::uint16_t handle, const std::uint8_t* data, std::size_t size, double now);

    // Values due by `now`.
    void collect(double now, std::vector<DeviceValue>& values);

    void setCadence(double rpm, double now);
    void setPower(double watts) { options_.powerWatts = watts; }
    void setHeartRate(double bpm, double now);
    // Off: no measurements (answers to the control point still come).
    void setStreaming(bool on) { streaming_ = on; }
    // The machine takes control back (status 0xFF).
    void loseControl(double now);

private:
    struct Pending {
        double due;
        DeviceValue value;
    };

    bool has(std::uint32_t quirk) const { return (options_.quirks & quirk) != 0; }
    bool offersMachine() const;
    bool offersPower() const;
    bool offersCsc() const;
    bool offersHeartRate() const;
    void buildTable();
    void advance(double now);
    void onControlPoint(const std::uint8_t* data, std::size_t size, double now);
    void answer(std::uint8_t op, std::uint8_t result, double now);
    void status(Bytes status, double now);
    void notify(std::uint16_t handle, Bytes value, std::vector<DeviceValue>& values) const;
    void appendIndoorBikeData(std::vector<DeviceValue>& values) const;
    Bytes powerMeasurement() const;
    Bytes cscMeasurement() const;
    Bytes heartRateMeasurement();

    FitnessDeviceOptions options_;
    EventLog log_;
    GattTable gatt_;
    bool connected_ = false;
    bool controlled_ = false;
    bool started_ = false;
    bool locked_ = false;
    bool streaming_ = true;
    double targetPower_ = -1.0;
    double resistance_ = 0.0;
    std::deque<Pending> pending_;

    double advancedTo_ = 0.0;
    double connectedAt_ = 0.0;
    double crankRevolutions_;  // cumulative, the counter is its low 16 bits
    double crankEventTime_;    // seconds of the last whole revolution
    double crankClockOffset_;  // seconds the event-time clock is ahead
    double distanceMetres_ = 0.0;
    double beatPhase_ = 0.0;
    double lastBeat_ = -1.0;
    std::vector<std::uint16_t> rrIntervals_;  // 1/1024 s, since the last measurement
    double nextBikeData_ = 0.0;
    double nextPower_ = 0.0;
    double nextCsc_ = 0.0;
    double nextHeartRate_ = 0.0;
};

std::unique_ptr<FitnessDevice> makeFitnessDevice(const FitnessDeviceOptions& options, EventLog log);

}  // namespace kxsim::ble
