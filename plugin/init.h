#pragma once
// KXInit and KXSetGameName (init.cpp).

namespace kx {

extern char gameName[256];

// KXInit's last step: the link, the bike, the link timers, the ride memory and
// the update request back to their start-up values, each by its owner.
void resetPluginState();

}  // namespace kx
