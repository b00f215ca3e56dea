#include "tools/kxsim/ble_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "tools/kxsim/command_arguments.h"

namespace kxsim::ble {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits, optionally separated by ':', '-' or ' ', into exactly `size` bytes.
bool parseHexBytes(const std::string& text, std::uint8_t* out, std::size_t size) {
    std::size_t count = 0;
    int high = -1;
    for (char c : text) {
        if (c == ':' || c == '-' || c == ' ') {
            if (high >= 0) return false;
            continue;
        }
        const int value = hexValue(c);
        if (value < 0) return false;
        if (high < 0) {
            high = value;
            continue;
        }
        if (count == size) return false;
        out[count++] = static_cast<std::uint8_t>(high * 16 + value);
        high = -1;
    }
    return high < 0 && count == size;
}

bool parseInteger(const std::string& text, long low, long high, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

bool parseBikeKey(const std::string& key, const std::string& value, BleBikeOptions& bike) {
    int number = 0;
    if (key == "addr") return parseHexBytes(value, bike.address.data(), bike.address.size());
    if (key == "addrtype") {
        if (!parseInteger(value, 0, 255, number)) return false;
        bike.addressType = static_cast<std::uint8_t>(number);
        return true;
    }
    if (key == "service") {
        if (value == "A" || value == "a")
            bike.service = BleService::A;
        else if (value == "B" || value == "b")
            bike.service = BleService::B;
        else if (value == "C" || value == "c")
            bike.service = BleService::C;
        else
            return false;
        return true;
    }
    if (key == "type") return parseInteger(value, 1, 3, bike.hardwareType);
    if (key == "version") return parseInteger(value, 0, 255, bike.firmwareVersion);
    if (key == "rate") return parseNumberIn(value, 0.1, 1000.0, bike.recordRateHz);
    if (key == "cadence") return parseNumberIn(value, 0.0, 1000.0, bike.cadenceRpm);
    if (key == "heartrate") return parseNumberIn(value, 0.0, 300.0, bike.heartRateBpm);
    if (key == "lfid") {
        if (value == "none") {
            bike.lfid.reset();
            return true;
        }
        Lfid lfid{};
        if (!parseHexBytes(value, lfid.data(), lfid.size()) || lfid[0] == 0) return false;
        bike.lfid = lfid;
        return true;
    }
    return false;
}

bool parseBikeSettings(const std::string& settings, BleBikeOptions& bike, std::string& error) {
    std::size_t start = 0;
    while (start <= settings.size()) {
        std::size_t end = settings.find(',', start);
        if (end == std::string::npos) end = settings.size();
        const std::string item = settings.substr(start, end - start);
        if (!item.empty()) {
            const std::size_t equals = item.find('=');
            if (equals == std::string::npos ||
                !parseBikeKey(item.substr(0, equals), item.substr(equals + 1), bike)) {
                error = "bad bike setting '" + item + "'";
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

bool parseLoaderMode(const std::string& text, BleLoaderOptions& loader) {
    if (text == "ok") {
        loader.mode = LoaderMode::Accept;
        return true;
    }
    if (text == "refuse") {
        loader.mode = LoaderMode::RefuseStart;
        return true;
    }
    if (text == "norestart") {
        loader.mode = LoaderMode::NeverRestart;
        return true;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = text.substr(0, colon);
    std::string numbers = text.substr(colon + 1);
    if (kind == "stall") {
        loader.mode = LoaderMode::StopAcknowledging;
        return parseInteger(numbers, 0, 65535, loader.block);
    }
    if (kind == "fail") {
        loader.mode = LoaderMode::FailBlock;
        loader.times = 1;
        const std::size_t second = numbers.find(':');
        if (second != std::string::npos) {
            if (!parseInteger(numbers.substr(second + 1), 1, 1000000, loader.times)) return false;
            numbers = numbers.substr(0, second);
        }
        return parseInteger(numbers, 0, 65535, loader.block);
    }
    return false;
}

}  // namespace

std::array<std::uint8_t, 16> advertisedServiceUuid(BleService service) {
    static constexpr const char* kUuids[] = {
        "0bd51666-e7cb-469b-8e4d-2742f1ba77cc",
        "6b623db8-5f53-40c1-ace1-4a965e3b655c",
        "e5f3c80b-676c-4be7-bff7-297970c29748",
    };
    std::array<std::uint8_t, 16> textOrder{};
    parseHexBytes(kUuids[static_cast<int>(service)], textOrder.data(), textOrder.size());
    std::array<std::uint8_t, 16> advertised{};
    std::copy(textOrder.rbegin(), textOrder.rend(), advertised.begin());
    return advertised;
}

bool bleDongleOptionsFromFlags(const std::map<std::string, std::string>& flags, BleDongleOptions& options,
                               std::string& error) {
    // --cadence and --heartrate, as the wired bikes take them: every bike's
    // start, which a bike's own setting overrides.
    BleBikeOptions base;
    for (const char* key : {"cadence", "heartrate"}) {
        const auto found = flags.find(key);
        if (found == flags.end()) continue;
        if (!parseBikeKey(key, found->second, base)) {
            error = "bad value \"" + found->second + "\" of --" + key;
            return false;
        }
    }
    for (const auto& [flag, value] : flags) {
        if (flag == "cadence" || flag == "heartrate") continue;
        if (flag == "bike") {
            // Several bikes in one flag, separated by '/'.
            std::size_t start = 0;
            while (start <= value.size()) {
                std::size_t end = value.find('/', start);
                if (end == std::string::npos) end = value.size();
                BleBikeOptions bike = base;
                // Bikes without an address of their own differ in the first byte.
                bike.address[0] = static_cast<std::uint8_t>(bike.address[0] + options.bikes.size());
                if (!parseBikeSettings(value.substr(start, end - start), bike, error)) return false;
                options.bikes.push_back(bike);
                start = end + 1;
            }
        } else if (flag == "loader") {
            if (!parseLoaderMode(value, options.loader)) {
                error = "bad loader mode \"" + value + "\" (ok, refuse, norestart, fail:N[:K], stall:N)";
                return false;
            }
        } else if (flag == "new-version") {
            if (!parseInteger(value, 0, 255, options.loader.newFirmwareVersion)) {
                error = "bad value \"" + value + "\" of --new-version";
                return false;
            }
        } else if (flag == "order") {
            if (value != "status-first" && value != "completion-first") {
                error = "bad value \"" + value + "\" of --order (status-first, completion-first)";
                return false;
            }
            options.loader.completionFirst = value == "completion-first";
        } else if (flag == "unlock") {
            UnlockValue unlock{};
            if (!parseHexBytes(value, unlock.data(), unlock.size())) {
                error = "--unlock wants 7 bytes in hexadecimal";
                return false;
            }
            options.loader.unlock = unlock;
        } else {
            error = "unknown option --" + flag + " for mode ble";
            return false;
        }
    }
    if (options.bikes.empty()) options.bikes.push_back(base);
    return true;
}

}  // namespace kxsim::ble
