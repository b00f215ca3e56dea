#pragma once
// What standard fitness devices advertise: 16-bit service UUID lists, their
// name, and the Fitness Machine service data; merged per address across the
// advertisement and the scan response (which often alone holds the name).
#include <cstddef>
#include <cstdint>

#include "protocols/fitness_bytes.h"

namespace kx {

// Service bits, the same values as the public KX_PROFILE_* bits.
enum FitnessService : std::uint32_t {
    kFitnessMachineService = 0x01,  // 0x1826
    kCyclingPowerService = 0x02,    // 0x1818
    kSpeedCadenceService = 0x04,    // 0x1816
    kHeartRateService = 0x08,       // 0x180D
};
inline constexpr std::uint32_t kBikeServices =
    kFitnessMachineService | kCyclingPowerService | kSpeedCadenceService;

// The FitnessService bit of a 16-bit service UUID; 0 for any other.
std::uint32_t fitnessServiceOf(std::uint16_t uuid);

inline constexpr std::size_t kAdvertisedNameSize = 32;  // with its NUL

// What one advertising payload (or several, merged) says.
struct AdvertisedFitness {
    std::uint32_t listedServices = 0;  // FitnessService bits from the UUID lists
    bool hasMachineData = false;       // Fitness Machine service data seen
    bool machineAvailable = false;     // its flags bit 0
    std::uint16_t machineType = 0;     // its machine type bits (bit 5: indoor bike)
    bool hasName = false;
    bool nameComplete = false;            // from a complete name (0x09), not a shortened one (0x08)
    char name[kAdvertisedNameSize] = {};  // NUL-terminated, cut at a UTF-8 character
};

// Reads one advertising payload (structures of length, type, content) into
// `out`, reset first. Truncated when a structure runs past the end (the ones
// before it are read); Invalid when a UUID list or the machine data is cut
// inside an entry (the whole entries are read).
FitnessDecode readAdvertising(const std::uint8_t* data, std::size_t length, AdvertisedFitness& out);

// Adds a payload's findings to a device's: services and machine data add up;
// a complete name replaces any name, a shortened one only a shortened one.
void mergeAdvertising(AdvertisedFitness& into, const AdvertisedFitness& part);

// The bike services the device offers: the listed ones, with the fitness
// machine counted only as an indoor bike (its service data, where sent, must
// say so) and counted from that service data alone too.
std::uint32_t offeredBikeServices(const AdvertisedFitness& device);

// The one service a bike is ridden through among `offered & accepted`:
// fitness machine, then power, then speed and cadence; 0 when none.
std::uint32_t bestBikeService(std::uint32_t offered, std::uint32_t accepted);

// The devices heard in one scan, merged per address and address type. A
// fixed number of entries; when full, the longest unheard one gives way.
class AdvertisingTable {
public:
    static constexpr std::size_t kCapacity = 16;

    struct Device {
        std::uint8_t address[6] = {};
        std::uint8_t addressType = 0;  // 0 public, 1 random: as gap_connect_direct wants it
        std::int8_t rssi = 0;          // of the latest packet
        AdvertisedFitness fitness;
        std::uint32_t heard = 0;  // the table's count when last heard
    };

    // The device's entry after merging this packet's payload into it (the
    // payload's own reading status in `status`).
    const Device& add(const std::uint8_t* address, std::uint8_t addressType, std::int8_t rssi,
                      const std::uint8_t* data, std::size_t length, FitnessDecode* status = nullptr);
    void clear();
    std::size_t size() const { return count_; }
    const Device& at(std::size_t index) const { return devices_[index]; }

private:
    Device devices_[kCapacity];
    std::size_t count_ = 0;
    std::uint32_t heard_ = 0;
};

}  // namespace kx
