// Up, sideways and down: only the last is a protocol's to make.
#include "protocols/receiver.h"

#include <vector>

#include "KXPlugin.h"
#include "core/shared.h"
#include "platform/port_system.h"
#include "ride/crank_speed.h"
// #include "plugin/plugin.h" in a comment is no include.
