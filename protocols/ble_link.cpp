#include "protocols/ble_link.h"

#include "plugin/plugin_state.h"

namespace kx {

// Placeholder until the wireless link lands: no wireless bike ever appears.
void bleReset() {}
void bleStartLink(const std::uint8_t*) {
    linkStartTime = currentTime.load();
    updatePending = 0;
    bikeReady = 0;
}
void bleSupervise() {}
void blePoll(float) {}
void bleClose() {}
void bleWriteBikeCommand(const std::uint8_t*, std::uint8_t) {}

}  // namespace kx
