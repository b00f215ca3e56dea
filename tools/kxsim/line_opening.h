#pragma once
// The line a device mode or the replay plays on, as the command line asks:
// a TCP port (--tcp, --listen; the only line on Windows, port
// kDefaultTcpPort there by default), a serial device (--device) or a new pty.
#include <memory>
#include <optional>
#include <string>

#include "tools/kxsim/host_line.h"

namespace kxsim {

// kxsim.exe's port when --tcp is not given, so that a KX_PORTS value (a Unity
// project's, a shell profile's) stays right from run to run. A user port
// below the ranges Linux (32768-60999) and Windows (49152-65535) hand out to
// outgoing connections, so the system never takes it for one of its own.
inline constexpr unsigned kDefaultTcpPort = 29170;

struct LineRequest {
    std::string device;               // empty: a new pty
    std::optional<unsigned> tcpPort;  // set: TCP instead (0: a free port)
    std::string listenAddress = "127.0.0.1";
    unsigned baud = 0;  // of the serial device
};

// Opens the line and prints its own line ("pty /dev/pts/N", "device PATH",
// "tcp 127.0.0.1:PORT"); `path` becomes what KX_PORTS names. Null with
// `error` set.
std::unique_ptr<HostLine> openHostLine(const LineRequest& request, std::string& path, std::string& error);

}  // namespace kxsim
