#pragma once
// The modes of kxsim and the flags each takes.
//
//   tilde     --rate HZ (frames per second, default 50), --cadence RPM
//   command   --cadence RPM, --heartrate BPM, --cadence-rate HZ (cadence
//             messages per second, default 2), --handshake S (seconds
//             between handshakes, default 5; 0: only on the command
//             "handshake"), --lfid HEX (the 22-byte LFID sent on "lfid")
//   ble       the dongle's flags, described in ble_dongle.h (--cadence and
//             --heartrate among them, as the wired bikes take them)
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "tools/kxsim/device_model.h"

namespace kxsim {

// One option of a mode, for its help: "--name VALUE  description".
struct ModeOption {
    const char* name;  // without "--"
    const char* value;
    const char* description;  // with the default
};

struct ModeInfo {
    const char* name;
    const char* description;  // the driver's description of the adapter, for KX_PORTS
    unsigned baud;            // the line speed the host opens it with
    const char* summary;      // one line for "kxsim --help"
    std::span<const ModeOption> options;
    const char* commands;  // the scenario commands of the mode, for "kxsim MODE --help"
};

// nullptr for an unknown mode.
const ModeInfo* findMode(const std::string& name);
// Every mode, in the order help lists them.
std::span<const ModeInfo> allModes();

// The model of a mode, configured from its flags; nullptr with `error` set
// for a bad or unknown flag. `seed` seeds whatever the model draws at random.
std::unique_ptr<DeviceModel> makeModel(const ModeInfo& mode, const std::map<std::string, std::string>& flags,
                                       std::uint32_t seed, EventLog log, std::string& error);

// What is wrong with one flag's value, as makeModel would say it; empty when
// the mode takes it.
std::string modeFlagError(const ModeInfo& mode, const std::string& name, const std::string& value);

}  // namespace kxsim
