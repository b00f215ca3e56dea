#include "tools/kxsim/fitness_device_list.h"

#include <cstdlib>

#include "tools/kxsim/command_arguments.h"

namespace kxsim::ble {
namespace {

// A scan response of 31 bytes holds a complete name of 29.
constexpr std::size_t kMaxNameLength = 29;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseAddress(const std::string& text, BleAddress& address) {
    std::string digits;
    for (char c : text) {
        if (c == ':') continue;
        if (hexValue(c) < 0) return false;
        digits += c;
    }
    if (digits.size() != 12) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        address[i] = static_cast<std::uint8_t>(hexValue(digits[2 * i]) * 16 + hexValue(digits[2 * i + 1]));
    }
    return true;
}

bool parseKey(const std::string& key, const std::string& value, FitnessDeviceOptions& device) {
    if (key == "addr") return parseAddress(value, device.address);
    if (key == "addrtype") {
        if (value != "0" && value != "1") return false;
        device.addressType = static_cast<std::uint8_t>(value[0] - '0');
        return true;
    }
    if (key == "name") {
        if (value.empty() || value.size() > kMaxNameLength) return false;
        device.name = value;
        return true;
    }
    if (key == "cadence") return parseNumberIn(value, 0, 250, device.cadenceRpm);
    if (key == "power") return parseNumberIn(value, 0, 2000, device.powerWatts);
    if (key == "heartrate") return parseNumberIn(value, 0, 250, device.heartRateBpm);
    if (key == "quirks") {
        for (const std::string& name : split(value, '+')) {
            std::uint32_t quirk = 0;
            if (!parseFitnessQuirk(name, quirk)) return false;
            device.quirks |= quirk;
        }
        return true;
    }
    return false;
}

}  // namespace

bool fitnessDevicesFromText(const std::string& text, std::vector<FitnessDeviceOptions>& devices,
                            std::string& error) {
    devices.clear();
    for (const std::string& item : split(text, '/')) {
        const std::vector<std::string> fields = split(item, ',');
        FitnessProfile profile{};
        if (!parseFitnessProfile(fields[0], profile)) {
            error = "unknown device profile \"" + fields[0] + "\" (ftms, power, csc, hr, trainer)";
            return false;
        }
        FitnessDeviceOptions device = fitnessDeviceOptions(profile, 0, static_cast<int>(devices.size()));
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const std::size_t equals = fields[i].find('=');
            const std::string key = fields[i].substr(0, equals);
            const std::string value =
                equals == std::string::npos ? std::string() : fields[i].substr(equals + 1);
            if (equals == std::string::npos || !parseKey(key, value, device)) {
                error = "bad device setting \"" + fields[i] + "\"";
                return false;
            }
        }
        devices.push_back(device);
    }
    return true;
}

}  // namespace kxsim::ble
