#pragma once
// `kxsim ble`: a BLE dongle speaking BGAPI v1, with wireless bikes in range.
//
// Flags of the mode (bleDongleOptionsFromFlags in ble_options.h turns the
// engine's flag map into options; the engine's own flags are not among them):
//
//   kxsim ble [--bike BIKE[/BIKE...]] [--cadence RPM] [--heartrate BPM] [--loader MODE]
//             [--new-version V] [--unlock HEX] [--order status-first|completion-first]
//
//   --cadence RPM    every bike's cadence, as the wired bikes take it (default 60)
//   --heartrate BPM  every bike's heart rate (default 0: no beats)
//   --bike BIKES     the bikes in range, separated by '/' (none given: one
//                    default bike). BIKE is comma-separated key=value, every
//                    key optional:
//                      addr=HEX12       address, 6 bytes in wire order (colons
//                                       allowed); default 10:20:30:40:50:60,
//                                       the first byte counting up per bike
//                      addrtype=N       address type (default 0)
//                      service=A|B|C    advertised service (default A)
//                      type=1|2|3       hardware type (default 1)
//                      version=N        firmware version (default 3)
//                      rate=HZ          sensor records per second (default 50)
//                      cadence=RPM      (default --cadence)
//                      heartrate=BPM    (default --heartrate)
//                      lfid=HEX44|none  the 22-byte LFID answered to 0x3B
//                                       (first byte not 0); none: a failure status
//                    e.g. --bike "type=1/type=3,service=C,addr=A1:B2:C3:D4:E5:F6"
//   --loader MODE    firmware loader: ok (default), refuse (the start is refused),
//                    fail:N[:K] (block N refused K times, default once),
//                    stall:N (no write acknowledged from block N's write on)
//   --new-version V  firmware version after an update (default: old version + 1)
//   --unlock HEX     7 bytes the start message must carry (default: any)
//   --order ORDER    status-first (default): a loader code's response record
//                    goes out before the write's completion; completion-first:
//                    after it
//
// Scenario commands (command()): "garbage N" (the engine takes this one
// itself when it has it), "protocolerror [reason]" (a
// system_protocol_error event, reason 5 by default), "disconnect" (the bike
// drops the link), "silence S" (nothing at all is sent for S seconds; what
// would have been sent is lost), "stopstream"/"startstream", "cadence R",
// "heartrate B", "buttons [N,N...]" (the buttons held, none when empty),
// "remotewrite17 [connection]" (a remote device writes the dongle's own
// attribute 17; connection 1 by default, i.e. not the bike's).
//
// Log lines: every command the host sends, "host: <class>_<message> <params>"
// (e.g. "host: gap_discover 1"; writes to the firmware data characteristic
// as "... 28 start" and "... 28 block N"); "host: resistance L", "host:
// headset on|off"; the bike's loader as "bike: update start", "bike: update
// done N blocks", "bike: image fnv1a XXXXXXXX" (FNV-1a of the blocks as
// received, padding included), "bike: restart with firmware version V";
// "dongle: ..." for resets.
//
// Standard fitness devices (fitness_devices.h) may be in range beside the
// bikes: the dongle then holds up to 3 connections at once (a fourth
// gap_connect_direct is answered 0x0209), numbered from 0, the lowest free
// one first; system_get_connections answers 3. A device connects only with
// its own address type. On a device's connection the attribute procedures
// run as over the air: the response at once, then one event batch per ATT
// exchange (a connection interval, 7.5 to 50 ms), ending with
// procedure_completed (a successful read by handle with its
// attribute_value); a second procedure before that is answered 0x0181.
// Notifications and indications carry at most 20 bytes. Their scenario
// commands: "cadence R", "heartrate B", "stopstream"/"startstream" as for
// the bikes, "power W",
// "controllost" (the machine takes control back), "disconnect [CONNECTION]"
// (every link drops, or only that one).
#include <memory>
#include <vector>

#include "tools/kxsim/ble_options.h"
#include "tools/kxsim/device_model.h"
#include "tools/kxsim/fitness_devices.h"

namespace kxsim {

std::unique_ptr<DeviceModel> makeBleDongle(const ble::BleDongleOptions& options, EventLog log);
// The bikes of `options` and the standard devices of `devices`, all in range.
std::unique_ptr<DeviceModel> makeBleDongle(const ble::BleDongleOptions& options,
                                           const std::vector<ble::FitnessDeviceOptions>& devices,
                                           EventLog log);

}  // namespace kxsim
