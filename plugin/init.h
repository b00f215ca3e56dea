#pragma once
// KXInit (init.cpp).

namespace kx {

// KXInit's last step: the link, the bike, the link timers, the ride memory and
// the update request back to their start-up values, each by its owner.
void resetPluginState();

}  // namespace kx
