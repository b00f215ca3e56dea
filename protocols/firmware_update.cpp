#include "protocols/firmware_update.h"

#include "plugin/plugin_state.h"

namespace kx {

// Placeholder until the firmware update lands: no update is ever chosen.
void chooseFirmwareImage(std::int32_t, std::int32_t) { bikeReady = 1; }
void updateFrameStep(BikeState& s, float) { s.updateProgress = 0.0f; }
void resetTransfer() {}
void updateRun() {}

}  // namespace kx

extern "C" KX_API void KXReprogramBike(const char*) {}
extern "C" KX_API void KXAllowReprogram(KXBool allow) { kx::reprogramAllowed = allow; }
