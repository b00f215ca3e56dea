#include "protocols/connected_bike.h"

namespace kx {

void resetConnectedBike(ConnectedBike& bike) {
    bike.bikeReady.store(0);
    bike.bikeIdentity.clear();
    bike.hardwareType.store(0);
    bike.firmwareVersion.store(0);
    bike.gyroBike.store(0);
    bike.typeThreeBike.store(0);
    bike.lfid.clear();
}

void copyBikeIdentity(const ConnectedBike& bike, BikeState& s) {
    s.hardwareType = bike.hardwareType.load();
    s.firmwareVersion = bike.firmwareVersion.load();
    bike.bikeIdentity.copyTo(s.identity);
}

}  // namespace kx
