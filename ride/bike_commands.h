#pragma once
// State of the bike commands KXSetResistance and KXWearingHeadset.
#include <cstdint>

namespace kx {

// A command asked for while no bike could take it.
struct HeldCommand {
    bool held = false;
    std::uint8_t value = 0;
    std::uint32_t connection = 0;  // the connectionNumber it was asked in
};

// Host's thread only. A default-constructed state is the state at load;
// nothing resets it afterwards, not KXInit, not connecting or closing.
struct BikeCommands {
    // The last level KXSetResistance was asked for, after clamping. 26, one
    // above the highest level, so the first request is never taken for a
    // repetition.
    std::uint8_t resistanceLevel = 26;
    // resistanceLevel has been written to a bike that takes commands: asking
    // for it again is a repetition.
    bool levelSent = false;
    HeldCommand heldLevel;
    HeldCommand heldHeadset;
};

// KXSetResistance, KXWearingHeadset.
void setResistance(BikeCommands& commands, std::uint8_t level);
void wearingHeadset(BikeCommands& commands, bool worn);

// Host thread, every KXUpdateBike: a level or headset state held because no
// bike could take it when it was asked for goes out once the connection's
// bike can.
void sendHeldCommands(BikeCommands& commands);

// The plugin's one command state (plugin/plugin.cpp), for the tests of the
// link and protocol code that still reach it without the plugin object.
BikeCommands& bikeCommands();
inline void sendHeldCommands() { sendHeldCommands(bikeCommands()); }
// The state at load: no level asked for, nothing held.
inline void resetBikeCommands() { bikeCommands() = BikeCommands{}; }

}  // namespace kx
