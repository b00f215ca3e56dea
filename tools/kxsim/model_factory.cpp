#include "tools/kxsim/model_factory.h"

#include <optional>

#include "tools/kxsim/ble_dongle.h"
#include "tools/kxsim/ble_options.h"
#include "tools/kxsim/command_arguments.h"
#include "tools/kxsim/command_bike.h"
#include "tools/kxsim/fitness_device_list.h"
#include "tools/kxsim/tilde_bike.h"

namespace kxsim {

namespace {

constexpr ModeOption kTildeOptions[] = {
    {"rate", "HZ", "frames per second (default 50)"},
    {"cadence", "RPM", "crank revolutions per minute (default 0)"},
};

constexpr ModeOption kCommandOptions[] = {
    {"cadence", "RPM", "crank revolutions per minute (default 0)"},
    {"heartrate", "BPM", "heart beats per minute (default 0: no beats)"},
    {"cadence-rate", "HZ", "cadence messages per second (default 2)"},
    {"handshake", "S", "seconds between handshakes (default 5; 0: only on the command)"},
    {"lfid", "HEX", "the 22-byte LFID sent on \"lfid\" (default KXSIM...)"},
};

constexpr ModeOption kBleOptions[] = {
    {"bike", "BIKES",
     "the bikes in range, separated by '/' (default: one bike with every default below);\n"
     "each bike is key=value[,key=value...]:\n"
     "  addr=HEX12       address in wire order (default 10:20:30:40:50:60,\n"
     "                   the first byte counting up per bike)\n"
     "  addrtype=N       address type (default 0)\n"
     "  service=A|B|C    advertised service (default A)\n"
     "  type=1|2|3       hardware type (default 1)\n"
     "  version=N        firmware version (default 3)\n"
     "  rate=HZ          sensor records per second (default 50)\n"
     "  cadence=RPM      (default --cadence)\n"
     "  heartrate=BPM    (default --heartrate)\n"
     "  lfid=HEX44|none  the LFID (default SIM-LFID-0001...; none: refused)"},
    {"cadence", "RPM", "every bike's crank revolutions per minute (default 60)"},
    {"heartrate", "BPM", "every bike's heart beats per minute (default 0: no beats)"},
    {"loader", "MODE", "firmware loader: ok (default), refuse, norestart, fail:N[:K], stall:N"},
    {"new-version", "V", "firmware version after an update (default: the old one + 1)"},
    {"unlock", "HEX", "7 bytes the update's start must carry (default: any)"},
    {"order", "ORDER",
     "status-first (default): a loader code's response before the write's completion;\n"
     "completion-first: after it"},
    {"fitness", "DEVICES",
     "standard BLE fitness devices in range, separated by '/' (without --bike: only\n"
     "these); each is PROFILE[,key=value...], PROFILE ftms|power|csc|hr|trainer:\n"
     "  addr=HEX12 addrtype=0|1 name=TEXT cadence=RPM power=W heartrate=BPM\n"
     "  quirks=Q[+Q...] of needsstart lockup s16resistance noresistance split\n"
     "                  crankwrap repeatcrank u16rr"},
};

constexpr ModeInfo kModes[] = {
    {"tilde", "USB Serial Port", 57600, "the wired bike that streams tilde frames (57600 baud)",
     kTildeOptions,
     "Commands:\n"
     "  cadence RPM        buttons [0,5]      badchecksum [BYTE]\n"},
    {"command", "Prolific USB-to-Serial Comm Port", 115200,
     "the wired bike that speaks 0xA0 commands (115200 baud)", kCommandOptions,
     "Commands:\n"
     "  cadence RPM        buttons [0-9,...]  heartrate BPM      analog N (0-4095)\n"
     "  handshake          lfid [HEX]\n"},
    {"ble", "Bluegiga Bluetooth Low Energy", 57600, "a BLE dongle (BGAPI) with wireless bikes in range",
     kBleOptions,
     "Commands:\n"
     "  cadence RPM        heartrate BPM      buttons [N,N...]   disconnect\n"
     "  silence S          stopstream         startstream        protocolerror [REASON]\n"
     "  remotewrite17 [CONNECTION]\n"
     "  power W            controllost        disconnect [CONNECTION]  (standard devices)\n"},
};

// Takes the flags of a mode out of the map one by one; what is left at the
// end is unknown to the mode.
class FlagReader {
public:
    FlagReader(std::map<std::string, std::string> flags, std::string& error)
        : flags_(std::move(flags)), error_(error) {}

    // Reads a non-negative number into `target` when the flag is given.
    bool number(const std::string& name, double& target, bool positive = false) {
        const auto found = flags_.find(name);
        if (found == flags_.end()) return true;
        const auto value = parseNumber(found->second);
        if (!value || *value < 0 || (positive && *value == 0)) {
            error_ = "bad value \"" + found->second + "\" of --" + name;
            return false;
        }
        target = *value;
        flags_.erase(found);
        return true;
    }

    template <std::size_t N>
    bool hexBytes(const std::string& name, std::array<std::uint8_t, N>& target) {
        const auto found = flags_.find(name);
        if (found == flags_.end()) return true;
        const auto bytes = parseHexBytes({found->second});
        if (!bytes || bytes->size() != N) {
            error_ = "--" + name + " wants " + std::to_string(N) + " bytes in hexadecimal";
            return false;
        }
        std::copy(bytes->begin(), bytes->end(), target.begin());
        flags_.erase(found);
        return true;
    }

    bool allTaken(const std::string& mode) {
        if (flags_.empty()) return true;
        error_ = "unknown option --" + flags_.begin()->first + " for mode " + mode;
        return false;
    }

private:
    std::map<std::string, std::string> flags_;
    std::string& error_;
};

}  // namespace

std::span<const ModeInfo> allModes() { return kModes; }

const ModeInfo* findMode(const std::string& name) {
    for (const ModeInfo& mode : kModes)
        if (name == mode.name) return &mode;
    return nullptr;
}

std::unique_ptr<DeviceModel> makeModel(const ModeInfo& mode, const std::map<std::string, std::string>& flags,
                                       std::uint32_t seed, EventLog log, std::string& error) {
    FlagReader reader(flags, error);
    const std::string name = mode.name;
    if (name == "tilde") {
        TildeBikeOptions options;
        if (!reader.number("rate", options.rate, true) || !reader.number("cadence", options.cadence) ||
            !reader.allTaken(name))
            return nullptr;
        return std::make_unique<TildeBike>(options, std::move(log));
    }
    if (name == "command") {
        CommandBikeOptions options;
        if (!reader.number("cadence", options.cadence) || !reader.number("heartrate", options.heartRate) ||
            !reader.number("cadence-rate", options.cadenceRate, true) ||
            !reader.number("handshake", options.handshakePeriod) || !reader.hexBytes("lfid", options.lfid) ||
            !reader.allTaken(name))
            return nullptr;
        return std::make_unique<CommandBike>(options, std::move(log));
    }
    if (name == "ble") {
        ble::BleDongleOptions options;
        options.seed = seed;
        std::vector<ble::FitnessDeviceOptions> devices;
        std::map<std::string, std::string> bikeFlags = flags;
        if (const auto fitness = bikeFlags.find("fitness"); fitness != bikeFlags.end()) {
            if (!ble::fitnessDevicesFromText(fitness->second, devices, error)) return nullptr;
            bikeFlags.erase(fitness);
        }
        if (!ble::bleDongleOptionsFromFlags(bikeFlags, options, error)) return nullptr;
        // The options' own default bike stands in only when no device is named.
        if (!devices.empty() && flags.count("bike") == 0) options.bikes.clear();
        return makeBleDongle(options, devices, std::move(log));
    }
    error = "mode " + name + " is not built into this simulator";
    return nullptr;
}

std::string modeFlagError(const ModeInfo& mode, const std::string& name, const std::string& value) {
    std::string error;
    if (makeModel(
            mode, {{name, value}}, 1, [](const std::string&) {}, error) != nullptr)
        return {};
    return error.empty() ? "bad value \"" + value + "\" of --" + name : error;
}

}  // namespace kxsim
