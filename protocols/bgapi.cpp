#include "protocols/bgapi.h"

namespace kx {

// Placeholder until the BGAPI receiver lands.
bool bgapiReceiveByte(std::uint8_t) { return true; }

}  // namespace kx
