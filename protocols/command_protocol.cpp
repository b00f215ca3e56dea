#include "protocols/command_protocol.h"

namespace kx {

// Placeholder until the 0xA0 parser lands.
void receiveCommandByte(std::uint8_t) {}
void postCommandRecord() {}

}  // namespace kx
