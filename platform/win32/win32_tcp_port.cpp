// TCP ports on Windows, over Winsock: the socket signals an event when bytes
// arrive or the connection ends, and a read waits for that event or for the
// one interruptRead sets. Unlike a synchronous ReadFile, that wait can always
// be cut short.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would pull in the old winsock.h.
#include <windows.h>
// After winsock2.h, whose types it uses.
#include <mstcpip.h>

#include <cstdint>
#include <mutex>

#include "platform/tcp_port.h"

namespace kx {

namespace {

thread_local std::uint32_t lastErrorCode = 0;

struct TcpConnection {
    SOCKET socket;
    WSAEVENT event;  // FD_READ | FD_CLOSE
};

PortHandle openFailed(std::uint32_t error) {
    lastErrorCode = error;
    return kNoPort;
}

PortHandle toHandle(TcpConnection* connection) { return -reinterpret_cast<PortHandle>(connection); }
TcpConnection& toConnection(PortHandle port) { return *reinterpret_cast<TcpConnection*>(-port); }

bool startWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// One connection attempt to one address, bounded by `deadline` (GetTickCount64).
SOCKET connectTo(const addrinfo& address, ULONGLONG deadline, int& error) {
    const SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    // Winsock answers a refusal (a reset) by sending its connection request
    // again, for seconds on a port nobody listens on; with no retransmissions
    // the refusal fails the attempt at once. Where the setting is refused
    // (before Windows 8), the system's own timing stays, bounded by the share.
    TCP_INITIAL_RTO_PARAMETERS rto{TCP_INITIAL_RTO_UNSPECIFIED_RTT, TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
    DWORD returned = 0;
    WSAIoctl(s, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &returned, nullptr, nullptr);
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            closesocket(s);
            return INVALID_SOCKET;
        }
        const ULONGLONG now = GetTickCount64();
        const ULONGLONG left = deadline > now ? deadline - now : 0;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval timeout{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
        const int ready = ::select(0, nullptr, &writable, &failed, &timeout);
        error = WSAETIMEDOUT;
        if (ready > 0) {
            int soError = 0;
            int length = sizeof soError;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
            error = FD_ISSET(s, &writable) && soError == 0 ? 0 : (soError != 0 ? soError : WSAECONNREFUSED);
        } else if (ready < 0) {
            error = WSAGetLastError();
        }
        if (error != 0) {
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    // Commands are a few bytes each: send them at once.
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    error = 0;
    return s;
}

class Win32TcpPortSystem final : public PortSystem {
public:
    Win32TcpPortSystem() : wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~Win32TcpPortSystem() override {
        if (wake_ != nullptr) CloseHandle(wake_);
    }

    std::unique_ptr<SerialDeviceSet> openDeviceSet() override { return nullptr; }

    PortHandle openPort(const char* path) override {
        const auto address = parseTcpPath(path);
        if (!address) return openFailed(WSAEINVAL);
        if (!startWinsock()) return openFailed(WSASYSNOTREADY);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        if (getaddrinfo(address->host.c_str(), address->port.c_str(), &hints, &found) != 0)
            return openFailed(static_cast<std::uint32_t>(WSAGetLastError()));
        const PortHandle port = connectTcpAddresses(found, kTcpConnectTimeoutMs);
        freeaddrinfo(found);
        return port;
    }

    bool applyLineSettings(PortHandle, const char*) override { return true; }
    bool applyTimeouts(PortHandle) override { return true; }

    IoResult readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) override {
        TcpConnection& c = toConnection(port);
        for (;;) {
            const int n = ::recv(c.socket, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
            if (n > 0) return IoResult{true, static_cast<std::uint32_t>(n), 0};
            if (n == 0) return ioError(WSAECONNRESET);  // the far end closed the connection
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK) return ioError(static_cast<std::uint32_t>(error));
            const HANDLE waits[2] = {c.event, wake_};
            const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (woken == WAIT_OBJECT_0 + 1) return IoResult{true, 0, 0};
            if (woken != WAIT_OBJECT_0) return ioError(GetLastError());
            // Resets the socket's event; FD_READ is signalled again while bytes remain.
            WSANETWORKEVENTS events;
            WSAEnumNetworkEvents(c.socket, c.event, &events);
        }
    }

    IoResult writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) override {
        TcpConnection& c = toConnection(port);
        // As on a serial line: 1 ms per byte plus 1 ms, then what went out.
        const ULONGLONG deadline = GetTickCount64() + size + 1;
        std::uint32_t count = 0;
        while (count < size) {
            const int n = ::send(c.socket, reinterpret_cast<const char*>(data + count),
                                 static_cast<int>(size - count), 0);
            if (n > 0) {
                count += static_cast<std::uint32_t>(n);
                continue;
            }
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK) return ioError(static_cast<std::uint32_t>(error));
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) break;
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(c.socket, &writable);
            const ULONGLONG left = deadline - now;
            timeval timeout{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
            ::select(0, nullptr, &writable, nullptr, &timeout);
        }
        return IoResult{true, count, 0};
    }

    void closePort(PortHandle port) override {
        TcpConnection* c = &toConnection(port);
        closesocket(c->socket);
        WSACloseEvent(c->event);
        delete c;
    }

    void interruptRead() override { SetEvent(wake_); }

    std::uint32_t lastError() override { return lastErrorCode; }

private:
    static IoResult ioError(std::uint32_t error) {
        lastErrorCode = error;
        return IoResult{false, 0, error};
    }

    HANDLE wake_;
};

}  // namespace

PortHandle connectTcpAddresses(const addrinfo* addresses, int limitMs) {
    if (!startWinsock()) return openFailed(WSASYSNOTREADY);
    int count = 0;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) ++count;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limitMs);
    SOCKET s = INVALID_SOCKET;
    int error = WSAECONNREFUSED;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next, --count) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        const auto share = connectShareMs(static_cast<std::int64_t>(deadline - now), count);
        s = connectTo(*a, now + static_cast<ULONGLONG>(share), error);
        if (s != INVALID_SOCKET) break;
    }
    if (s == INVALID_SOCKET) return openFailed(static_cast<std::uint32_t>(error));
    const WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT || WSAEventSelect(s, event, FD_READ | FD_CLOSE) != 0) {
        const int failure = WSAGetLastError();
        if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
        closesocket(s);
        return openFailed(static_cast<std::uint32_t>(failure));
    }
    return toHandle(new TcpConnection{s, event});
}

PortSystem& tcpPortSystem() {
    static Win32TcpPortSystem system;
    return system;
}

}  // namespace kx
