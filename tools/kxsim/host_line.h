#pragma once
// The line between the simulator and the host: a pty or serial device
// (device_end.h), or a TCP port (tcp_line.h). The engine polls fd() for host
// bytes and room, and listener() for a host that connects.
#include <functional>
#include <string>

#include "tools/kxsim/descriptors.h"

namespace kxsim {

class HostLine {
public:
    virtual ~HostLine() = default;

    // Non-blocking, for host bytes and device bytes; kNoDescriptor while no
    // host is there (or once the line is closed).
    virtual Descriptor fd() const = 0;
    // Readable when a host connects (acceptHost then takes it); kNoDescriptor
    // for lines that have no such thing.
    virtual Descriptor listener() const { return kNoDescriptor; }
    virtual void acceptHost(const std::function<void(const std::string&)>& print) {}
    // The host's end went away. True when the line waits for the next host;
    // false when the device is gone with it.
    virtual bool hostLeft(const std::function<void(const std::string&)>& print) = 0;

    // The line goes away: the host's end hangs up.
    virtual void close() = 0;
};

}  // namespace kxsim
