#include "platform/tcp_port.h"

namespace kx {

bool isNetworkPath(std::string_view path) { return path.find("://") != std::string_view::npos; }

std::optional<TcpAddress> parseTcpPath(std::string_view path) {
    constexpr std::string_view kScheme = "tcp://";
    if (path.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    std::string_view rest = path.substr(kScheme.size());
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    const std::string_view port = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find_first_of("[]/") != std::string_view::npos) return std::nullopt;
    // A bare IPv6 address needs its brackets: its last colon is no port separator.
    if (host.find(':') != std::string_view::npos && rest.front() != '[') return std::nullopt;
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return TcpAddress{std::string(host), std::to_string(value)};
}

}  // namespace kx
