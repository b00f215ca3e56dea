#include "plugin/plugin.h"

namespace kx {

// Load-time values are the reset values, so an export called before KXInit
// works on sane state.
Plugin plugin;

}  // namespace kx
