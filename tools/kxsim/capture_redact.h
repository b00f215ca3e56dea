#pragma once
// A capture holds the bike's Bluetooth address (and the dongle's) and its
// LFID. Redacting replaces each distinct address with a fixed one
// (0a:00:00:00:00:01, 0a:00:00:00:00:02, ... in the order they first appear,
// so a replay still tells the bikes apart) and every LFID that is present
// (its first byte not 0) with "REDACTED" and 14 zero bytes; every other byte,
// and every time, stays as it was.
#include "tools/kxsim/capture_file.h"

namespace kxsim {

Capture redactCapture(const Capture& capture);

}  // namespace kxsim
