#pragma once
// Decoders of the 8-byte sensor record and the 3-byte gyro record.
#include "KXPlugin.h"

namespace kx {

void decodeSensorRecord(BikeState& s, float time);
void decodeGyroRecord(BikeState& s, float time);

}  // namespace kx
