#include "tools/kxsim/line_opening.h"

#include <cstdint>

#include "tools/kxsim/process_io.h"
#include "tools/kxsim/tcp_line.h"
#if !defined(_WIN32)
#include "tools/kxsim/device_end.h"
#endif

namespace kxsim {

std::unique_ptr<HostLine> openHostLine(const LineRequest& request, std::string& path, std::string& error) {
    const unsigned tcpPort = request.tcpPort.value_or(kDefaultTcpPort);
#if defined(_WIN32)
    if (!request.device.empty()) {
        error = "--device is not available on Windows; use --tcp PORT";
        return nullptr;
    }
    const bool tcp = true;
#else
    const bool tcp = request.tcpPort.has_value();
#endif
    if (tcp) {
        auto line = std::make_unique<TcpLine>();
        if (!line->listen(request.listenAddress, static_cast<std::uint16_t>(tcpPort), error)) {
            // Most often another kxsim on the default port.
            if (!request.tcpPort)
                error += " (another kxsim on it? --tcp PORT plays on another, 0: a free one)";
            return nullptr;
        }
        path = line->url();
        printLine("tcp " + path.substr(6));
        return line;
    }
#if !defined(_WIN32)
    auto device = std::make_unique<DeviceEnd>();
    const bool opened = request.device.empty() ? device->openPty(error)
                                               : device->openDevice(request.device, request.baud, error);
    if (!opened) return nullptr;
    path = device->hostPath();
    printLine((device->isPty() ? "pty " : "device ") + path);
    return device;
#else
    return nullptr;
#endif
}

}  // namespace kxsim
