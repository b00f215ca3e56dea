#pragma once
// Motion is pure: even a header below it is one too many.
#include <ride/ride_state.h>

#include "KXPlugin.h"
#include "core/shared.h"
