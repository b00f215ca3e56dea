#include "tools/kxsim/tcp_line.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace kxsim {

namespace {

#if defined(_WIN32)
using SocketLength = int;
bool makeNonBlocking(Descriptor s) {
    u_long on = 1;
    return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on) == 0;
}
#else
using SocketLength = socklen_t;
bool makeNonBlocking(Descriptor s) {
    const int fd = static_cast<int>(s);
    return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}
#endif

Descriptor openSocket(int family) {
    const auto s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
#if defined(_WIN32)
    return s == INVALID_SOCKET ? kNoDescriptor : static_cast<Descriptor>(s);
#else
    return s;
#endif
}

}  // namespace

bool TcpLine::listen(const std::string& address, std::uint16_t port, std::string& error) {
    sockaddr_storage storage{};
    SocketLength length = 0;
    ipv6_ = address.find(':') != std::string::npos;
    if (ipv6_) {
        auto& a = reinterpret_cast<sockaddr_in6&>(storage);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        if (inet_pton(AF_INET6, address.c_str(), &a.sin6_addr) != 1) {
            error = "--listen " + address + ": not an IPv4 or IPv6 address";
            return false;
        }
        length = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(storage);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
            error = "--listen " + address + ": not an IPv4 or IPv6 address";
            return false;
        }
        length = sizeof a;
    }
    listener_ = openSocket(ipv6_ ? AF_INET6 : AF_INET);
    if (listener_ == kNoDescriptor) {
        error = std::string("socket: ") + lastErrorText();
        return false;
    }
#if !defined(_WIN32)
    // A simulator restarted on the same port must not wait for TIME_WAIT.
    const int one = 1;
    setsockopt(static_cast<int>(listener_), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    const auto s = static_cast<decltype(::socket(0, 0, 0))>(listener_);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(s, 4) != 0 ||
        !makeNonBlocking(listener_)) {
        error = "listen on " + address + ":" + std::to_string(port) + ": " + lastErrorText();
        close();
        return false;
    }
    SocketLength bound = sizeof storage;
    getsockname(s, reinterpret_cast<sockaddr*>(&storage), &bound);
    port_ = ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                        : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    address_ = address;
    return true;
}

std::string TcpLine::url() const {
    std::string host = address_;
    if (host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    if (ipv6_) host = "[" + host + "]";
    return "tcp://" + host + ":" + std::to_string(port_);
}

void TcpLine::acceptHost(const std::function<void(const std::string&)>& print) {
    if (listener_ == kNoDescriptor) return;
    sockaddr_storage peer{};
    SocketLength length = sizeof peer;
    const auto accepted = ::accept(static_cast<decltype(::socket(0, 0, 0))>(listener_),
                                   reinterpret_cast<sockaddr*>(&peer), &length);
#if defined(_WIN32)
    if (accepted == INVALID_SOCKET) return;
#else
    if (accepted < 0) return;
#endif
    const auto socket = static_cast<Descriptor>(accepted);
    makeNonBlocking(socket);
    const int one = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    client_ = socket;
    ++hostsTaken_;
    print("host connected");
}

bool TcpLine::hostLeft(const std::function<void(const std::string&)>& print) {
    if (client_ != kNoDescriptor) closeDescriptor(client_);
    client_ = kNoDescriptor;
    print("host disconnected");
    return listener_ != kNoDescriptor;
}

void TcpLine::close() {
    if (client_ != kNoDescriptor) closeDescriptor(client_);
    if (listener_ != kNoDescriptor) closeDescriptor(listener_);
    client_ = kNoDescriptor;
    listener_ = kNoDescriptor;
}

}  // namespace kxsim
