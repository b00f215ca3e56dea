#pragma once
// State of the bike commands KXSetResistance and KXWearingHeadset.
#include <cstdint>

namespace kx {

// The last level KXSetResistance was asked for, after clamping; host thread
// only. 26 at load, one above the highest level, so the first request is never
// taken for a repetition. Nothing resets it afterwards.
extern std::uint8_t resistanceLevel;

// Host thread, every KXUpdateBike: a level or headset state held because no
// bike could take it when it was asked for goes out once the connection's
// bike can.
void sendHeldCommands();

// The state at load: no level asked for, nothing held.
void resetBikeCommands();

}  // namespace kx
