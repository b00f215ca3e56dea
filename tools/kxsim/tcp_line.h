#pragma once
// The simulator on a TCP port, as a serial-to-TCP bridge would present a bike:
// one host at a time, the next one taken after a disconnect (until then it
// waits in the listen queue). Bytes sent while
// no host is connected are lost, as on a line nobody listens to; a device
// that greets each new host does so in DeviceModel::hostConnected.
#include <cstdint>
#include <string>

#include "tools/kxsim/host_line.h"

namespace kxsim {

class TcpLine final : public HostLine {
public:
    TcpLine() = default;
    TcpLine(const TcpLine&) = delete;
    TcpLine& operator=(const TcpLine&) = delete;
    ~TcpLine() override { close(); }

    // Listens on `address` (numeric, IPv4 or IPv6), port `port` (0: a free one).
    bool listen(const std::string& address, std::uint16_t port, std::string& error);
    // The port listened on (the one chosen when asked for 0).
    std::uint16_t port() const { return port_; }
    // "tcp://HOST:PORT" for the library's KX_PORTS; a wildcard address
    // becomes the loopback one.
    std::string url() const;
    // How many hosts have connected so far.
    unsigned hostsTaken() const { return hostsTaken_; }

    Descriptor fd() const override { return client_; }
    Descriptor listener() const override { return listener_; }
    void acceptHost(const std::function<void(const std::string&)>& print) override;
    bool hostLeft(const std::function<void(const std::string&)>& print) override;
    void close() override;

private:
    Descriptor listener_ = kNoDescriptor;
    Descriptor client_ = kNoDescriptor;
    std::string address_;
    std::uint16_t port_ = 0;
    bool ipv6_ = false;
    unsigned hostsTaken_ = 0;
};

}  // namespace kxsim
