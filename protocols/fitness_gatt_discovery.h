#pragma once
// What GATT discovery found on one connection: the wanted services' handle
// ranges (from attclient_group_found), and the wanted characteristics' value
// handles with their client configuration descriptors (from
// attclient_find_information_found run over each service's range).
#include <cstdint>

#include "protocols/bgapi.h"
#include "protocols/fitness_bytes.h"

namespace kx {

enum class FitnessCharacteristic : std::uint8_t {
    IndoorBikeData,           // 0x2AD2, notify
    CyclingPowerMeasurement,  // 0x2A63, notify
    CscMeasurement,           // 0x2A5B, notify
    HeartRateMeasurement,     // 0x2A37, notify
    MachineFeature,           // 0x2ACC, read
    ResistanceRange,          // 0x2AD6, read
    ControlPoint,             // 0x2AD9, write and indicate
    MachineStatus,            // 0x2ADA, notify
    None,
};
inline constexpr int kFitnessCharacteristicCount = static_cast<int>(FitnessCharacteristic::None);

// The characteristic of a 16-bit UUID; None for any other.
FitnessCharacteristic fitnessCharacteristicOf(std::uint16_t uuid);

// A 2- or 16-byte UUID as BGAPI carries it (least significant byte first),
// as its 16-bit form when it is one (a 16-byte one on the Bluetooth base
// UUID); false for any other.
bool shortUuid(const std::uint8_t* bytes, std::uint8_t length, std::uint16_t& uuid);

struct GattRange {
    std::uint16_t start = 0;  // 0: not found
    std::uint16_t end = 0;
};

struct GattTable {
    std::uint8_t connection = 0xFF;
    // Indexed by the bit number of the FitnessService (fitness machine,
    // power, speed and cadence, heart rate).
    GattRange services[4];
    std::uint16_t valueHandles[kFitnessCharacteristicCount] = {};   // 0: not found
    std::uint16_t configHandles[kFitnessCharacteristicCount] = {};  // 0x2902 after the value; 0: none
    // The characteristic whose descriptors the next find_information_found
    // entries are, until the next declaration.
    FitnessCharacteristic current = FitnessCharacteristic::None;
};

// A fresh table for `connection`.
void resetGattTable(GattTable& table, std::uint8_t connection);

// attclient_group_found: connection, start, end, uuid. Records a wanted
// service's range; Ok also for a service not wanted, Invalid for a start
// after its end or a UUID neither 2 nor 16 bytes, Truncated when the
// payload ends early. An event of another connection is Invalid and changes
// nothing.
FitnessDecode gattGroupFound(GattTable& table, BgapiPayload payload);

// attclient_find_information_found: connection, chrhandle, uuid. A wanted
// characteristic's value records its handle; the first 0x2902 after it,
// before any other declaration, records its client configuration. The
// statuses are those of gattGroupFound; a handle already recorded is Invalid.
FitnessDecode gattInformationFound(GattTable& table, BgapiPayload payload);

// A service's range (`service` one FitnessService bit); a zero range when absent.
GattRange gattServiceRange(const GattTable& table, std::uint32_t service);

inline std::uint16_t valueHandle(const GattTable& table, FitnessCharacteristic c) {
    return c == FitnessCharacteristic::None ? 0 : table.valueHandles[static_cast<int>(c)];
}
inline std::uint16_t configHandle(const GattTable& table, FitnessCharacteristic c) {
    return c == FitnessCharacteristic::None ? 0 : table.configHandles[static_cast<int>(c)];
}

// Which characteristic a notification of `handle` is; None for any other.
FitnessCharacteristic characteristicAt(const GattTable& table, std::uint16_t handle);

// The value written, as 2 bytes least significant first, to a
// characteristic's client configuration: 0x0001 (notifications) for the
// measurements and the machine status, 0x0002 (indications) for the control
// point, 0 for one that is only read.
std::uint16_t clientConfigurationFor(FitnessCharacteristic c);

// Whether discovery found what riding through `service` needs: its
// measurement's value and client configuration. A fitness machine is
// controllable when gattControllable says so in addition.
bool gattServes(const GattTable& table, std::uint32_t service);
bool gattControllable(const GattTable& table);

}  // namespace kx
