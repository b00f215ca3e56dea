#pragma once
// The standard fitness devices in range, from one line of text:
//
//   DEVICE[/DEVICE...], DEVICE = PROFILE[,key=value...]
//     PROFILE          ftms | power | csc | hr | trainer
//     addr=HEX12       address in wire order (colons allowed); default per
//                      profile, the first byte counting up per device
//     addrtype=0|1     public or random (default: the profile's)
//     name=TEXT        the name in the scan response (up to 29 characters)
//     cadence=RPM      (default 80)
//     power=W          (default 150)
//     heartrate=BPM    (default 70 for a strap, 0 for the bikes)
//     quirks=Q[+Q...]  the quirk switches of fitness_devices.h
//   e.g. "trainer,quirks=split+needsstart/hr,quirks=u16rr,heartrate=140"
#include <string>
#include <vector>

#include "tools/kxsim/fitness_devices.h"

namespace kxsim::ble {

// False, with `error` naming what is wrong, for a malformed list.
bool fitnessDevicesFromText(const std::string& text, std::vector<FitnessDeviceOptions>& devices,
                            std::string& error);

}  // namespace kxsim::ble
