#include "protocols/connected_bike.h"

namespace kx {

Shared<std::uint8_t> bikeReady;
SharedBytes<6> bikeIdentity;
Shared<std::int32_t> hardwareType;
Shared<std::int32_t> firmwareVersion;
Shared<std::uint8_t> gyroBike;
Shared<std::uint8_t> typeThreeBike;
SharedBytes<22> lfid;

void resetConnectedBike() {
    bikeReady = 0;
    bikeIdentity.clear();
    hardwareType = 0;
    firmwareVersion = 0;
    gyroBike = 0;
    typeThreeBike = 0;
    lfid.clear();
}

}  // namespace kx
