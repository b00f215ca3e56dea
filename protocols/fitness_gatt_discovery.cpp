#include "protocols/fitness_gatt_discovery.h"

#include <cstring>

#include "protocols/fitness_advertising.h"

namespace kx {

namespace {

constexpr std::uint16_t kPrimaryService = 0x2800;
constexpr std::uint16_t kSecondaryService = 0x2801;
constexpr std::uint16_t kInclude = 0x2802;
constexpr std::uint16_t kCharacteristicDeclaration = 0x2803;
constexpr std::uint16_t kClientConfiguration = 0x2902;

// 0000xxxx-0000-1000-8000-00805F9B34FB, least significant byte first; bytes 12 and 13 are xxxx.
constexpr std::uint8_t kBaseUuid[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                        0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

int serviceIndex(std::uint32_t service) {
    switch (service) {
        case kFitnessMachineService:
            return 0;
        case kCyclingPowerService:
            return 1;
        case kSpeedCadenceService:
            return 2;
        case kHeartRateService:
            return 3;
        default:
            return -1;
    }
}

// The uuid array of an event whose fixed part is `fixed` bytes before it.
FitnessDecode readUuid(BgapiPayload payload, std::size_t fixed, std::uint16_t& uuid, bool& isShort) {
    if (!payload.holds(fixed + 1)) return FitnessDecode::Truncated;
    const std::uint8_t claimed = payload.u8(fixed);
    const BgapiPayload::Array array = payload.array(fixed);
    if (array.length < claimed) return FitnessDecode::Truncated;
    if (claimed != 2 && claimed != 16) return FitnessDecode::Invalid;
    isShort = shortUuid(array.data, array.length, uuid);
    return payload.length() == fixed + 1 + claimed ? FitnessDecode::Ok : FitnessDecode::ExtraBytes;
}

}  // namespace

FitnessCharacteristic fitnessCharacteristicOf(std::uint16_t uuid) {
    switch (uuid) {
        case 0x2AD2:
            return FitnessCharacteristic::IndoorBikeData;
        case 0x2A63:
            return FitnessCharacteristic::CyclingPowerMeasurement;
        case 0x2A5B:
            return FitnessCharacteristic::CscMeasurement;
        case 0x2A37:
            return FitnessCharacteristic::HeartRateMeasurement;
        case 0x2ACC:
            return FitnessCharacteristic::MachineFeature;
        case 0x2AD6:
            return FitnessCharacteristic::ResistanceRange;
        case 0x2AD9:
            return FitnessCharacteristic::ControlPoint;
        case 0x2ADA:
            return FitnessCharacteristic::MachineStatus;
        default:
            return FitnessCharacteristic::None;
    }
}

bool shortUuid(const std::uint8_t* bytes, std::uint8_t length, std::uint16_t& uuid) {
    if (length == 2 ||
        (length == 16 && std::memcmp(bytes, kBaseUuid, 12) == 0 && bytes[14] == 0 && bytes[15] == 0)) {
        const std::uint8_t* at = length == 2 ? bytes : bytes + 12;
        uuid = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
        return true;
    }
    return false;
}

void resetGattTable(GattTable& table, std::uint8_t connection) {
    table = GattTable{};
    table.connection = connection;
}

FitnessDecode gattGroupFound(GattTable& table, BgapiPayload payload) {
    if (!payload.holds(5)) return FitnessDecode::Truncated;
    if (payload.u8(0) != table.connection) return FitnessDecode::Invalid;
    const std::uint16_t start = payload.u16(1);
    const std::uint16_t end = payload.u16(3);
    std::uint16_t uuid = 0;
    bool isShort = false;
    const FitnessDecode status = readUuid(payload, 5, uuid, isShort);
    if (status == FitnessDecode::Truncated || status == FitnessDecode::Invalid) return status;
    if (start == 0 || start > end) return FitnessDecode::Invalid;
    const int index = isShort ? serviceIndex(fitnessServiceOf(uuid)) : -1;
    if (index >= 0 && table.services[index].start == 0) table.services[index] = GattRange{start, end};
    return status;
}

FitnessDecode gattInformationFound(GattTable& table, BgapiPayload payload) {
    if (!payload.holds(3)) return FitnessDecode::Truncated;
    if (payload.u8(0) != table.connection) return FitnessDecode::Invalid;
    const std::uint16_t handle = payload.u16(1);
    std::uint16_t uuid = 0;
    bool isShort = false;
    const FitnessDecode status = readUuid(payload, 3, uuid, isShort);
    if (status == FitnessDecode::Truncated || status == FitnessDecode::Invalid) return status;
    if (handle == 0) return FitnessDecode::Invalid;
    for (int i = 0; i < kFitnessCharacteristicCount; ++i) {
        if (table.valueHandles[i] == handle || table.configHandles[i] == handle) {
            // One attribute, one handle: a second claim to a recorded one is not believed.
            table.current = FitnessCharacteristic::None;
            return FitnessDecode::Invalid;
        }
    }
    if (!isShort) {
        table.current = FitnessCharacteristic::None;  // a vendor's value: whatever follows is its own
        return status;
    }
    if (uuid == kClientConfiguration) {
        if (table.current != FitnessCharacteristic::None) {
            std::uint16_t& config = table.configHandles[static_cast<int>(table.current)];
            if (config == 0) config = handle;
            table.current = FitnessCharacteristic::None;
        }
        return status;
    }
    if (uuid == kPrimaryService || uuid == kSecondaryService || uuid == kInclude ||
        uuid == kCharacteristicDeclaration) {
        table.current = FitnessCharacteristic::None;
        return status;
    }
    const FitnessCharacteristic c = fitnessCharacteristicOf(uuid);
    if (c != FitnessCharacteristic::None) {
        // Only the first of each kind counts; a second one's descriptors are not ours either.
        const bool first = table.valueHandles[static_cast<int>(c)] == 0;
        if (first) table.valueHandles[static_cast<int>(c)] = handle;
        table.current = first ? c : FitnessCharacteristic::None;
    } else if ((uuid & 0xFF00) != 0x2900) {
        table.current = FitnessCharacteristic::None;  // another characteristic's value; a descriptor keeps it
    }
    return status;
}

std::uint16_t clientConfigurationFor(FitnessCharacteristic c) {
    switch (c) {
        case FitnessCharacteristic::IndoorBikeData:
        case FitnessCharacteristic::CyclingPowerMeasurement:
        case FitnessCharacteristic::CscMeasurement:
        case FitnessCharacteristic::HeartRateMeasurement:
        case FitnessCharacteristic::MachineStatus:
            return 0x0001;
        case FitnessCharacteristic::ControlPoint:
            return 0x0002;
        default:
            return 0;
    }
}

GattRange gattServiceRange(const GattTable& table, std::uint32_t service) {
    const int index = serviceIndex(service);
    return index < 0 ? GattRange{} : table.services[index];
}

FitnessCharacteristic characteristicAt(const GattTable& table, std::uint16_t handle) {
    if (handle == 0) return FitnessCharacteristic::None;
    for (int i = 0; i < kFitnessCharacteristicCount; ++i)
        if (table.valueHandles[i] == handle) return static_cast<FitnessCharacteristic>(i);
    return FitnessCharacteristic::None;
}

bool gattServes(const GattTable& table, std::uint32_t service) {
    FitnessCharacteristic measurement = FitnessCharacteristic::None;
    switch (service) {
        case kFitnessMachineService:
            measurement = FitnessCharacteristic::IndoorBikeData;
            break;
        case kCyclingPowerService:
            measurement = FitnessCharacteristic::CyclingPowerMeasurement;
            break;
        case kSpeedCadenceService:
            measurement = FitnessCharacteristic::CscMeasurement;
            break;
        case kHeartRateService:
            measurement = FitnessCharacteristic::HeartRateMeasurement;
            break;
        default:
            return false;
    }
    return valueHandle(table, measurement) != 0 && configHandle(table, measurement) != 0;
}

bool gattControllable(const GattTable& table) {
    return valueHandle(table, FitnessCharacteristic::ControlPoint) != 0 &&
           configHandle(table, FitnessCharacteristic::ControlPoint) != 0;
}

}  // namespace kx
