#include "protocols/tilde_receiver.h"

#include "plugin/plugin_state.h"

namespace kx {

// Placeholder until the tilde receiver lands: completes nothing.
void receiveTildeByte(std::uint8_t) {}
void decodeTildeFrame(BikeState&) {}

}  // namespace kx
