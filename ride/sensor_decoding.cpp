#include "ride/sensor_decoding.h"

namespace kx {

// Placeholder until the record decoders land.
void decodeSensorRecord(BikeState&, float) {}
void decodeGyroRecord(BikeState&, float) {}

}  // namespace kx
