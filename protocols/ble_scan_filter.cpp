#include "protocols/ble_scan_filter.h"

#include <cstring>

namespace kx {

// 0bd51666-e7cb-469b-8e4d-2742f1ba77cc, 6b623db8-5f53-40c1-ace1-4a965e3b655c,
// e5f3c80b-676c-4be7-bff7-297970c29748, each read backwards byte by byte.
const std::uint8_t serviceUuidA[16] = {0xCC, 0x77, 0xBA, 0xF1, 0x42, 0x27, 0x4D, 0x8E,
                                       0x9B, 0x46, 0xCB, 0xE7, 0x66, 0x16, 0xD5, 0x0B};
const std::uint8_t serviceUuidB[16] = {0x5C, 0x65, 0x3B, 0x5E, 0x96, 0x4A, 0xE1, 0xAC,
                                       0xC1, 0x40, 0x53, 0x5F, 0xB8, 0x3D, 0x62, 0x6B};
const std::uint8_t serviceUuidC[16] = {0x48, 0x97, 0xC2, 0x70, 0x79, 0x29, 0xF7, 0xBF,
                                       0xE7, 0x4B, 0x6C, 0x67, 0x0B, 0xC8, 0xF3, 0xE5};

namespace {

constexpr std::uint8_t kIncomplete128BitUuids = 6;
constexpr std::uint8_t kComplete128BitUuids = 7;

bool accepted(const std::uint8_t* uuid) {
    const AcceptedServices& services = acceptedServices();
    return (services.serviceA.load() && std::memcmp(uuid, serviceUuidA, 16) == 0) ||
           (services.serviceB.load() && std::memcmp(uuid, serviceUuidB, 16) == 0) ||
           (services.serviceC.load() && std::memcmp(uuid, serviceUuidC, 16) == 0);
}

}  // namespace

bool advertisesAcceptedService(const std::uint8_t* data, std::uint32_t length) {
    // Each structure: its length L (type and content), its type, L - 1 content bytes.
    for (std::uint32_t p = 0; p + 1 < length; p += data[p] + 1u) {
        const std::uint32_t structureLength = data[p];
        const std::uint8_t type = data[p + 1];
        if ((type != kIncomplete128BitUuids && type != kComplete128BitUuids) || structureLength <= 1)
            continue;
        for (std::uint32_t k = 0; 16 * k < structureLength - 1; ++k) {
            const std::uint32_t at = p + 2 + 16 * k;
            if (at + 16 > length) break;  // this UUID and any later one run past the data
            if (accepted(data + at)) return true;
        }
    }
    return false;
}

}  // namespace kx
