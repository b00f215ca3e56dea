// openBikePort, listPorts, readPortNumber: the bike's port is found among the
// present serial devices by the description its driver gives, or by its
// hardware IDs, as each link kind's row says (link/bike_links).
#include "link/port_discovery.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "KXPlugin.h"
#include "core/capture.h"
#include "core/diagnostics.h"
#include "core/port_write.h"
#include "link/bike_links.h"
#include "platform/kx_ports.h"

namespace kx {

namespace {

// Some other Bluetooth adapter, for the host to tell "no dongle" from "no bike port".
constexpr const char* kOtherBleFragment = "Low Energy";

// The longest "Y6" line: past it the list is cut (diagnostic lines are short).
constexpr std::size_t kSeenListLimit = 400;

void reportOnce(const std::string& line) {
    {
        DiscoveryReports& reports = discoveryReports();
        std::lock_guard lock(reports.reportMutex);
        if (line == reports.lastReport) return;
        reports.lastReport = line;
    }
    diag("%s", line.c_str());
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// True when one of the IDs names the vendor (and product) as a whole
// component: "USB\VID_0403&PID_6001&REV_0600", "FTDIBUS\COMPORT&VID_0403&PID_6001".
bool hardwareIdsMatch(const std::vector<std::string>& ids, const HardwareIdSearch& wanted) {
    for (const std::string& id : ids) {
        bool vendor = false;
        bool product = wanted.product == nullptr;
        std::string_view rest = id;
        while (!rest.empty()) {
            const std::size_t end = rest.find_first_of("\\&+");
            const std::string_view part = rest.substr(0, end);
            vendor = vendor || equalsIgnoringCase(part, wanted.vendor);
            product = product || equalsIgnoringCase(part, wanted.product);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        }
        if (vendor && product) return true;
    }
    return false;
}

// One line naming what discovery saw, for a log that has to tell "no adapter"
// from "the adapter is there, described as ...".
void reportNothingFound(const std::vector<std::int32_t>& portNumbers,
                        const std::vector<std::string>& portNames) {
    std::string line = "Y6:";
    if (portNames.empty()) line += " no serial ports";
    for (std::size_t i = 0; i < portNames.size(); ++i) {
        if (line.size() > kSeenListLimit) {
            line += " ...";
            break;
        }
        line += (i == 0 ? " \"" : ", \"") + portNames[i] + "\" COM" + std::to_string(portNumbers[i]);
    }
    reportOnce(line + "\n");
}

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

constexpr std::size_t kNone = SIZE_MAX;

// The index of the first of `count` devices that `matches` takes, or kNone.
template <class Matches>
std::size_t firstMatch(std::size_t count, Matches matches) {
    for (std::size_t i = 0; i < count; ++i)
        if (matches(i)) return i;
    return kNone;
}

std::int32_t openFoundPort(std::int32_t number, const BikeLink& link) {
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\COM%u", static_cast<unsigned>(number));
    const PortHandle port = ports().openPort(path);
    if (port == kNoPort) {
        // Error 5: another program holds the port.
        reportOnce("Y5: " + std::to_string(ports().lastError()) + "\n");
        return NotFound;
    }
    forgetDiscoveryReports();
    adoptBikePort(port);
    if (!ports().applyLineSettings(port, link.lineSettings) || !ports().applyTimeouts(port)) {
        closeBikePort();
        return NotFound;
    }
    capturePortOpened(path, link.description, link.kind);
    return link.kind;
}

}  // namespace

void forgetDiscoveryReports() {
    DiscoveryReports& reports = discoveryReports();
    std::lock_guard lock(reports.reportMutex);
    reports.lastReport.clear();
}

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
    const auto value = comPortNumber(std::string_view(reinterpret_cast<const char*>(buffer.data()), length));
    if (!value) return false;
    number = static_cast<std::int32_t>(*value);
    return true;
}

bool listPorts(std::vector<std::int32_t>& portNumbers, std::vector<std::string>& portNames,
               std::vector<std::vector<std::string>>& portHardwareIds) {
    portNumbers.clear();
    portNames.clear();
    portHardwareIds.clear();
    std::unique_ptr<SerialDeviceSet> set = ports().openDeviceSet();
    if (!set) return false;
    for (const std::string& path : set->refusedPaths())
        diag("KX_PORTS: %s is not tcp://HOST:PORT; entry ignored\n", path.c_str());
    for (std::uint32_t index = 0; set->selectDevice(index); ++index) {
        if (!set->openHardwareKey()) continue;
        std::int32_t number = 0;
        if (!readPortNumber(*set, number)) {
            set->closeHardwareKey();
            continue;
        }
        portNumbers.push_back(number);
        portNames.push_back(readDescriptionText(*set));
        portHardwareIds.push_back(set->readHardwareIds());
        set->closeHardwareKey();
    }
    return true;
}

std::int32_t openBikePort(std::int32_t onlyKind) {
    closeBikePort();

    std::vector<std::int32_t> portNumbers;
    std::vector<std::string> portNames;
    std::vector<std::vector<std::string>> portHardwareIds;
    if (!listPorts(portNumbers, portNames, portHardwareIds)) {
        diag("Y2: %u\n", static_cast<unsigned>(ports().lastError()));
        return NotFound;
    }

    // Kind by kind in the table's order, each first by its description and
    // then by its hardware IDs, so that a dongle known only by its IDs still
    // wins over a wired adapter. In each search the first matching device
    // decides, even on port 0.
    const std::size_t count = portNumbers.size();
    for (const BikeLink& link : bikeLinks()) {
        if (onlyKind != 0 && link.kind != onlyKind) continue;
        std::size_t found =
            firstMatch(count, [&](std::size_t i) { return portNames[i] == link.description; });
        if (found == kNone || portNumbers[found] == 0)
            found = firstMatch(
                count, [&](std::size_t i) { return hardwareIdsMatch(portHardwareIds[i], link.hardwareId); });
        if (found != kNone && portNumbers[found] != 0) return openFoundPort(portNumbers[found], link);
    }

    reportNothingFound(portNumbers, portNames);
    if (onlyKind != 0) return NotFound;
    for (const std::string& name : portNames)
        if (name.find(kOtherBleFragment) != std::string::npos) return OtherBleAdapter;
    return NotFound;
}

}  // namespace kx
