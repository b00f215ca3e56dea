#pragma once
// Network serial ports: a KX_PORTS entry whose PATH is "tcp://HOST:PORT" is a
// TCP connection to a serial-to-TCP bridge (or the simulator) instead of a
// COM port or a tty. The far end owns the line settings, so they are skipped.
//
// Reads hand on whatever has arrived as soon as it is there (up to the size
// asked for); with nothing there a read waits, with no time-out, until bytes
// arrive, the connection is lost (a failed read) or interruptRead is called.
// Connecting gives up after kTcpConnectTimeoutMs, and a refused connection
// fails at once, so discovery stays fast when the far end is absent. A name
// may resolve to several addresses ("localhost" to ::1, then 127.0.0.1): each
// is tried in turn with an even share of the time left, so one that never
// answers leaves time for the next.
//
// Handles of TCP ports are negative and below kNoPort, so one port system can
// route every call by its handle alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/port_system.h"

struct addrinfo;  // <netdb.h>, <ws2tcpip.h>

namespace kx {

inline constexpr int kTcpConnectTimeoutMs = 1000;

struct TcpAddress {
    std::string host;  // a name or an address; "[::1]" brackets removed
    std::string port;  // decimal, 1-65535
};

// True for a PATH in URL form ("scheme://..."), which only TCP ports use.
bool isNetworkPath(std::string_view path);
// The host and port of "tcp://HOST:PORT"; nullopt for any other scheme, or a
// missing host or port.
std::optional<TcpAddress> parseTcpPath(std::string_view path);

inline bool isTcpHandle(PortHandle port) { return port < kNoPort; }

// The platform's TCP ports (one implementation per platform). openPort takes a
// "tcp://HOST:PORT" path.
PortSystem& tcpPortSystem();

// Connects to the first of `addresses` (a getaddrinfo list) that takes the
// connection within `limitMs` in all, as openPort does after resolving; a
// handle of tcpPortSystem(), or kNoPort with its lastError() set.
PortHandle connectTcpAddresses(const addrinfo* addresses, int limitMs);

// The time one of `addressesLeft` addresses is given out of `leftMs`.
inline std::int64_t connectShareMs(std::int64_t leftMs, int addressesLeft) {
    return addressesLeft > 1 ? leftMs / addressesLeft : leftMs;
}

}  // namespace kx
