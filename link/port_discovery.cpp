// openBikePort, listPorts, readPortNumber: the bike's port is found among the
// present serial devices by the description its driver gives.
#include "link/port_discovery.h"

#include <cstdio>
#include <cstring>

#include "KXPlugin.h"
#include "link/capture.h"
#include "link/port_write.h"
#include "plugin/diagnostics.h"
#include "plugin/plugin_state.h"

namespace kx {

namespace {

struct Search {
    const char* description;
    std::int32_t kind;
    const char* mode;
};

// In this order: the dongle wins over both wired adapters.
constexpr Search kSearches[] = {
    {"Bluegiga Bluetooth Low Energy", BleDongle, "57600,n,8,1"},
    {"Prolific USB-to-Serial Comm Port", CommandSerial, "115200,n,8,1"},
    {"USB Serial Port", TildeSerial, "57600,n,8,1"},
};
constexpr const char* kOtherBleFragment = "Low Energy";

bool isStringType(std::uint32_t type) { return type == kRegSz || type == kRegExpandSz; }

std::string readDescriptionText(SerialDeviceSet& set) {
    std::uint32_t type = 0;
    std::uint32_t required = 0;
    const std::uint32_t probe = set.readDescription(&type, nullptr, 0, &required);
    if (probe != 0 && probe != kErrorInsufficientBuffer) return {};
    std::vector<std::uint8_t> buffer(required);
    std::uint32_t needed = 0;
    if (set.readDescription(&type, buffer.data(), required, &needed) != 0 || type != kRegSz) return {};
    // The text ends at its NUL, or at the end of the value when it has none.
    std::size_t n = 0;
    while (n < buffer.size() && buffer[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(buffer.data()), n);
}

std::int32_t openFoundPort(std::int32_t number, const Search& search) {
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\COM%u", static_cast<unsigned>(number));
    const PortHandle port = ports().openPort(path);
    if (port == kNoPort) return NotFound;
    adoptBikePort(port);
    if (!ports().applyLineSettings(port, search.mode) || !ports().applyTimeouts(port)) {
        closeBikePort();
        return NotFound;
    }
    capturePortOpened(path, search.description, search.kind);
    return search.kind;
}

}  // namespace

bool readPortNumber(SerialDeviceSet& key, std::int32_t& number) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (key.queryPortName(&type, nullptr, &size) != 0 || !isStringType(type)) return false;
    std::vector<std::uint8_t> buffer(size);
    std::uint32_t readSize = size;
    if (key.queryPortName(&type, buffer.data(), &readSize) != 0 || !isStringType(type)) return false;
    if (readSize > size) return false;
    std::size_t length = 0;
    if (readSize > 0) {
        if (buffer[readSize - 1] != 0) return false;
        while (buffer[length] != 0) ++length;
    }
    const char* text = reinterpret_cast<const char*>(buffer.data());
    if (length <= 3) return false;
    for (int i = 0; i < 3; ++i)
        if ((text[i] | 0x20) != "com"[i]) return false;
    std::int64_t value = 0;
    for (std::size_t i = 3; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) return false;  // no such port; keeps the number exact
    }
    number = static_cast<std::int32_t>(value);
    return true;
}

bool listPorts(std::vector<std::int32_t>& portNumbers, std::vector<std::string>& portNames) {
    portNumbers.clear();
    portNames.clear();
    std::unique_ptr<SerialDeviceSet> set = ports().openDeviceSet();
    if (!set) return false;
    for (std::uint32_t index = 0; set->selectDevice(index); ++index) {
        if (!set->openHardwareKey()) continue;
        std::int32_t number = 0;
        if (!readPortNumber(*set, number)) {
            set->closeHardwareKey();
            continue;
        }
        portNumbers.push_back(number);
        portNames.push_back(readDescriptionText(*set));
        set->closeHardwareKey();
    }
    return true;
}

std::int32_t openBikePort() {
    closeBikePort();

    std::vector<std::int32_t> portNumbers;
    std::vector<std::string> portNames;
    if (!listPorts(portNumbers, portNames)) {
        diag("Y2: %u\n", static_cast<unsigned>(ports().lastError()));
        return NotFound;
    }

    for (const Search& search : kSearches) {
        for (std::size_t i = 0; i < portNames.size(); ++i) {
            if (portNames[i] != search.description) continue;
            if (portNumbers[i] != 0) return openFoundPort(portNumbers[i], search);
            break;  // the first match decides this search, even with port 0
        }
    }

    for (const std::string& name : portNames)
        if (name.find(kOtherBleFragment) != std::string::npos) return OtherBleAdapter;
    return NotFound;
}

}  // namespace kx
