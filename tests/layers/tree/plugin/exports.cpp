// The face includes every layer.
#include "core/shared.h"
#include "link/connection.h"
#include "motion/motion_update.h"
#include "platform/host_system.h"
#include "protocols/ble_link.h"
#include "ride/bike_update.h"
