#pragma once
// The line a device mode or the replay plays on, as the command line asks:
// a TCP port (--tcp, --listen; the only line on Windows, port 0 by default),
// a serial device (--device) or a new pty.
#include <memory>
#include <optional>
#include <string>

#include "tools/kxsim/host_line.h"

namespace kxsim {

struct LineRequest {
    std::string device;               // empty: a new pty
    std::optional<unsigned> tcpPort;  // set: TCP instead
    std::string listenAddress = "127.0.0.1";
    unsigned baud = 0;  // of the serial device
};

// Opens the line and prints its own line ("pty /dev/pts/N", "device PATH",
// "tcp 127.0.0.1:PORT"); `path` becomes what KX_PORTS names. Null with
// `error` set.
std::unique_ptr<HostLine> openHostLine(const LineRequest& request, std::string& path, std::string& error);

}  // namespace kxsim
