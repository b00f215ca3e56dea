// A platform file (one folder down) that prints through the diagnostics above it.
#include <termios.h>

#include "core/diagnostics.h"
#include "platform/port_system.h"
