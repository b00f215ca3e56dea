#include "protocols/fitness_advertising.h"

#include <cstring>
#include <initializer_list>

namespace kx {

namespace {

constexpr std::uint8_t kIncomplete16BitUuids = 0x02;
constexpr std::uint8_t kComplete16BitUuids = 0x03;
constexpr std::uint8_t kShortenedName = 0x08;
constexpr std::uint8_t kCompleteName = 0x09;
constexpr std::uint8_t kServiceData16 = 0x16;
constexpr std::uint16_t kFitnessMachineUuid = 0x1826;
constexpr std::uint16_t kIndoorBikeType = 1u << 5;

// Copies up to the first NUL, cut so that a multi-byte UTF-8 character is
// whole or gone.
void copyName(char (&to)[kAdvertisedNameSize], const std::uint8_t* from, std::size_t length) {
    const void* nul = std::memchr(from, 0, length);
    if (nul) length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - from);
    std::size_t n = length < kAdvertisedNameSize - 1 ? length : kAdvertisedNameSize - 1;
    if (n < length) {
        // Back over the continuation bytes of a character the cut splits, then its lead byte.
        std::size_t start = n;
        while (start > 0 && (from[start] & 0xC0) == 0x80) --start;
        n = start;
    }
    std::memcpy(to, from, n);
    to[n] = '\0';
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::uint32_t fitnessServiceOf(std::uint16_t uuid) {
    switch (uuid) {
        case 0x1826:
            return kFitnessMachineService;
        case 0x1818:
            return kCyclingPowerService;
        case 0x1816:
            return kSpeedCadenceService;
        case 0x180D:
            return kHeartRateService;
        default:
            return 0;
    }
}

FitnessDecode readAdvertising(const std::uint8_t* data, std::size_t length, AdvertisedFitness& out) {
    out = AdvertisedFitness{};
    FitnessDecode status = FitnessDecode::Ok;
    std::size_t p = 0;
    while (p < length) {
        const std::size_t structureLength = data[p];
        if (structureLength == 0) break;  // the rest is padding
        if (structureLength > length - p - 1) return FitnessDecode::Truncated;
        const std::uint8_t type = data[p + 1];
        const std::uint8_t* content = data + p + 2;
        const std::size_t contentLength = structureLength - 1;
        p += structureLength + 1;

        if (type == kIncomplete16BitUuids || type == kComplete16BitUuids) {
            for (std::size_t k = 0; k + 2 <= contentLength; k += 2)
                out.listedServices |= fitnessServiceOf(le16(content + k));
            if (contentLength % 2 != 0) status = FitnessDecode::Invalid;
        } else if (type == kShortenedName || type == kCompleteName) {
            const bool complete = type == kCompleteName;
            if (out.hasName && out.nameComplete && !complete) continue;
            copyName(out.name, content, contentLength);
            out.hasName = true;
            out.nameComplete = complete;
        } else if (type == kServiceData16 && contentLength >= 2 && le16(content) == kFitnessMachineUuid) {
            if (contentLength < 5) {
                status = FitnessDecode::Invalid;
                continue;
            }
            out.hasMachineData = true;
            out.machineAvailable = (content[2] & 0x01) != 0;
            out.machineType = le16(content + 3);
        }
    }
    return status;
}

void mergeAdvertising(AdvertisedFitness& into, const AdvertisedFitness& part) {
    into.listedServices |= part.listedServices;
    if (part.hasMachineData) {
        into.hasMachineData = true;
        into.machineAvailable = part.machineAvailable;
        into.machineType = part.machineType;
    }
    if (part.hasName && (part.nameComplete || !into.nameComplete)) {
        std::memcpy(into.name, part.name, sizeof into.name);
        into.hasName = true;
        into.nameComplete = part.nameComplete;
    }
}

std::uint32_t offeredBikeServices(const AdvertisedFitness& device) {
    std::uint32_t offered = device.listedServices & kBikeServices;
    if (device.hasMachineData) {
        if (device.machineType & kIndoorBikeType)
            offered |= kFitnessMachineService;
        else
            offered &= ~static_cast<std::uint32_t>(kFitnessMachineService);  // a treadmill, a rower...
    }
    return offered;
}

std::uint32_t bestBikeService(std::uint32_t offered, std::uint32_t accepted) {
    const std::uint32_t both = offered & accepted;
    for (std::uint32_t service : {kFitnessMachineService, kCyclingPowerService, kSpeedCadenceService})
        if (both & service) return service;
    return 0;
}

const AdvertisingTable::Device& AdvertisingTable::add(const std::uint8_t* address, std::uint8_t addressType,
                                                      std::int8_t rssi, const std::uint8_t* data,
                                                      std::size_t length, FitnessDecode* status) {
    Device* device = nullptr;
    for (std::size_t i = 0; i < count_ && !device; ++i)
        if (devices_[i].addressType == addressType && std::memcmp(devices_[i].address, address, 6) == 0)
            device = &devices_[i];
    if (!device) {
        if (count_ < kCapacity) {
            device = &devices_[count_++];
        } else {
            device = &devices_[0];
            for (Device& d : devices_)
                if (d.heard < device->heard) device = &d;
        }
        *device = Device{};
        std::memcpy(device->address, address, 6);
        device->addressType = addressType;
    }
    AdvertisedFitness part;
    const FitnessDecode read = readAdvertising(data, length, part);
    if (status) *status = read;
    mergeAdvertising(device->fitness, part);
    device->rssi = rssi;
    device->heard = ++heard_;
    return *device;
}

void AdvertisingTable::clear() {
    count_ = 0;
    heard_ = 0;
}

}  // namespace kx
