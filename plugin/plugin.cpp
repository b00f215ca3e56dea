#include "plugin/plugin.h"

namespace kx {

// Load-time values are the reset values, so an export called before KXInit
// works on sane state.
Plugin plugin;

BleLink& bikeBleLink() { return plugin.bikeLink; }

std::span<BleLink* const> bleLinks() {
    static BleLink* const links[] = {&plugin.bikeLink};
    return links;
}

}  // namespace kx
