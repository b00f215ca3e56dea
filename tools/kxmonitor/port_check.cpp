#include "port_check.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would pull in the old winsock.h.
#include <windows.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <string_view>
#include <vector>

namespace kxmonitor {

namespace {

constexpr int kConnectTimeoutMs = 1000;

#ifdef _WIN32
std::string systemMessage(DWORD code) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   0, text, sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

std::optional<std::string> connectFailure(const std::string& host, const std::string& port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return "host " + host + " not found";
    std::optional<std::string> failure = "cannot connect";
    for (addrinfo* a = found; a != nullptr && failure; a = a->ai_next) {
        const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        u_long on = 1;
        ioctlsocket(s, FIONBIO, &on);
        connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval timeout{kConnectTimeoutMs / 1000, (kConnectTimeoutMs % 1000) * 1000};
        const int ready = select(0, nullptr, &writable, &failed, &timeout);
        int error = 0;
        int length = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        if (ready > 0 && FD_ISSET(s, &writable) && error == 0)
            failure.reset();
        else
            failure = ready == 0 ? "no answer within 1 s" : systemMessage(static_cast<DWORD>(error));
        closesocket(s);
    }
    freeaddrinfo(found);
    return failure;
}

std::optional<std::string> deviceFailure(const std::string& path) {
    const HANDLE h =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return systemMessage(GetLastError());
    CloseHandle(h);
    return std::nullopt;
}
#else
std::optional<std::string> connectFailure(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0)
        return "host " + host + ": " + gai_strerror(status);
    std::optional<std::string> failure = "cannot connect";
    for (addrinfo* a = found; a != nullptr && failure; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int error = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd pfd{fd, POLLOUT, 0};
                const int ready = poll(&pfd, 1, kConnectTimeoutMs);
                socklen_t length = sizeof error;
                error = ETIMEDOUT;
                if (ready > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
        }
        if (error == 0)
            failure.reset();
        else
            failure = error == ETIMEDOUT ? "no answer within 1 s" : std::strerror(error);
        close(fd);
    }
    freeaddrinfo(found);
    return failure;
}

std::optional<std::string> deviceFailure(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return std::nullopt;
}
#endif

struct Entry {
    std::string text;
    std::string portName;
    std::string path;
    std::string description;
};

// The same split as the library's: "PORTNAME,PATH,DESCRIPTION" between ';'.
std::vector<Entry> entriesOf(std::string_view text) {
    std::vector<Entry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (entry.empty()) continue;
        Entry e{std::string(entry), {}, {}, {}};
        const std::size_t first = entry.find(',');
        e.portName = std::string(entry.substr(0, first));
        if (first != std::string_view::npos) {
            const std::string_view rest = entry.substr(first + 1);
            const std::size_t second = rest.find(',');
            e.path = std::string(rest.substr(0, second));
            if (second != std::string_view::npos) e.description = std::string(rest.substr(second + 1));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

bool isComName(const std::string& name) {
    if (name.size() <= 3) return false;
    for (int i = 0; i < 3; ++i)
        if ((name[i] | 0x20) != "com"[i]) return false;
    for (std::size_t i = 3; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return name.find_first_not_of("0", 3) != std::string::npos;  // COM0 is no port
}

}  // namespace

std::optional<std::string> openFailure(const std::string& path) {
    constexpr std::string_view kTcp = "tcp://";
    if (path.empty()) return "no path";
    if (path.find("://") != std::string::npos) {
        const std::size_t colon = path.rfind(':');
        if (path.compare(0, kTcp.size(), kTcp) != 0 || colon < kTcp.size() + 1 || colon + 1 >= path.size())
            return "not tcp://HOST:PORT";
        std::string host = path.substr(kTcp.size(), colon - kTcp.size());
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        const auto failure = connectFailure(host, path.substr(colon + 1));
        if (failure) return path + ": " + *failure;
        return std::nullopt;
    }
    const auto failure = deviceFailure(path);
    if (failure) return path + ": " + *failure;
    return std::nullopt;
}

std::optional<std::string> explainPorts(const std::string& kxPorts) {
    const std::vector<Entry> entries = entriesOf(kxPorts);
    if (entries.empty()) return "KX_PORTS is set but lists no port.";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const std::string name = "KX_PORTS entry " + std::to_string(i + 1) + " (" + e.text + ")";
        if (!isComName(e.portName)) return name + " has no port name of the form COMn.";
        bool known = false;
        for (const char* d : kKnownDescriptions) known = known || e.description == d;
        if (!known)
            return name + ": the library looks for the descriptions \"" + kKnownDescriptions[0] + "\", \"" +
                   kKnownDescriptions[1] + "\" and \"" + kKnownDescriptions[2] + "\" only.";
        if (const auto failure = openFailure(e.path)) return name + " cannot be opened: " + *failure + ".";
    }
    return std::nullopt;
}

}  // namespace kxmonitor
