#pragma once
// The built-in firmware images and the loader's unlock value, supplied at
// build time (cmake/Firmware.cmake); a build without them has none.
#include <cstdint>

#include "core/shared.h"

namespace kx {

struct FirmwareImage {
    const std::uint8_t* bytes;
    std::int32_t size;  // 0: not built in
};

struct BuiltInFirmware {
    FirmwareImage images[4];  // builtInImage1 to builtInImage4
    std::uint8_t unlockValue[7];
};

// What the build supplied; the update state holds the set in use.
extern const BuiltInFirmware configuredFirmware;

// The built-in image (1 to 4) for a bike's type and version; 0 for none.
int builtInImageFor(std::int32_t type, std::int32_t version);

}  // namespace kx
