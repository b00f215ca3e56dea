// TCP ports: the path form, and the port system against a listener in the
// test (on Linux and, cross-built, over Winsock under wine).
#include "platform/tcp_port.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "core/diagnostics.h"
#include "core/port_write.h"
#include "link/port_discovery.h"
#include "platform/kx_ports.h"

using namespace kx;
using namespace std::chrono_literals;

namespace {

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { closesocket(s); }
void setVariable(const char* value) { SetEnvironmentVariableA("KX_PORTS", value); }
void removeVariable() { SetEnvironmentVariableA("KX_PORTS", nullptr); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) { ::close(s); }
void setVariable(const char* value) { ::setenv("KX_PORTS", value, 1); }
void removeVariable() { ::unsetenv("KX_PORTS"); }
#endif

// A listener on a free loopback port, playing the remote end.
class Listener {
public:
    explicit Listener(int backlog = 1) {
#if defined(_WIN32)
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, backlog);
        socklen_t length = sizeof address;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (filler_ != kNoSocket) closeSocket(filler_);
        if (peer_ != kNoSocket) closeSocket(peer_);
        if (socket_ != kNoSocket) closeSocket(socket_);
    }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    unsigned port() const { return port_; }
    bool accept() {
        peer_ = ::accept(socket_, nullptr, nullptr);
        return peer_ != kNoSocket;
    }
    void send(const std::string& bytes) { ::send(peer_, bytes.data(), static_cast<int>(bytes.size()), 0); }
    std::string receive() {
        char buffer[256];
        const int n = static_cast<int>(::recv(peer_, buffer, sizeof buffer, 0));
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string{};
    }
    void hangUp() {
        closeSocket(peer_);
        peer_ = kNoSocket;
    }
    // On a listener of backlog 0, one connection nobody accepts fills the
    // queue: the system then drops every further connection request
    // unanswered, as a host that is down or behind a firewall does.
    void stopAnswering() {
        filler_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in address = loopback(port_);
        ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // No one listens on the port any more: connecting is refused.
    void stopListening() {
        closeSocket(socket_);
        socket_ = kNoSocket;
    }

    static sockaddr_in loopback(unsigned port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }

private:
    Socket socket_ = kNoSocket;
    Socket peer_ = kNoSocket;
    Socket filler_ = kNoSocket;
    unsigned port_ = 0;
};

struct ConnectedPort {
    Listener remote;
    PortHandle port = kNoPort;
    ConnectedPort() {
        port = tcpPortSystem().openPort(remote.url().c_str());
        if (port != kNoPort) remote.accept();
    }
    ~ConnectedPort() {
        if (port != kNoPort) tcpPortSystem().closePort(port);
    }
};

std::vector<std::string> diagnostics;
void keepDiagnostic(const char* text) { diagnostics.emplace_back(text); }

}  // namespace

TEST(TcpPath, OnlyTcpWithAHostAndAPortIsTaken) {
    const struct {
        const char* path;
        const char* host;  // nullptr: refused
        const char* port;
    } cases[] = {
        {"tcp://127.0.0.1:4001", "127.0.0.1", "4001"},
        {"tcp://bike-bridge.local:2000", "bike-bridge.local", "2000"},
        {"tcp://[::1]:65535", "::1", "65535"},
        {"tcp://host:007", "host", "7"},
        {"tcp://:4001", nullptr, nullptr},
        {"tcp://host", nullptr, nullptr},
        {"tcp://host:", nullptr, nullptr},
        {"tcp://host:0", nullptr, nullptr},
        {"tcp://host:65536", nullptr, nullptr},
        {"tcp://host:12x", nullptr, nullptr},
        {"tcp://::1:4001", nullptr, nullptr},
        {"tcp://host/path:4001", nullptr, nullptr},
        {"udp://host:4001", nullptr, nullptr},
        {"rfc2217://host:4001", nullptr, nullptr},
        {"TCP://host:4001", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(isNetworkPath(c.path));
        const auto address = parseTcpPath(c.path);
        ASSERT_EQ(address.has_value(), c.host != nullptr);
        if (!address) continue;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    }
    EXPECT_FALSE(isNetworkPath("/dev/pts/3"));
    EXPECT_FALSE(isNetworkPath("\\\\.\\COM7"));
}

TEST(TcpPath, OtherUrlsInKxPortsAreRefusedWithOneLineEach) {
    diagnostics.clear();
    setDiagnosticObserver(keepDiagnostic);
    setVariable(
        "COM5,udp://127.0.0.1:9,USB Serial Port;COM6,tcp://127.0.0.1:9,USB Serial Port;"
        "COM7,tcp://127.0.0.1,USB Serial Port;COM8,/dev/null,USB Serial Port");
    std::vector<std::int32_t> numbers;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> ids;
    ASSERT_TRUE(listPorts(numbers, names, ids));
    setDiagnosticObserver(nullptr);
    removeVariable();
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{6, 8}));
    EXPECT_EQ(diagnostics, (std::vector<std::string>{
                               "KX_PORTS: udp://127.0.0.1:9 is not tcp://HOST:PORT; entry ignored\n",
                               "KX_PORTS: tcp://127.0.0.1 is not tcp://HOST:PORT; entry ignored\n"}));
}

TEST(TcpPort, BytesAreHandedOnAsTheyArriveAndWritesReachTheFarEnd) {
    ConnectedPort c;
    ASSERT_NE(c.port, kNoPort);
    EXPECT_TRUE(isTcpHandle(c.port));
    EXPECT_TRUE(tcpPortSystem().applyLineSettings(c.port, "57600,n,8,1"));  // the remote end owns them
    EXPECT_TRUE(tcpPortSystem().applyTimeouts(c.port));

    std::uint8_t buffer[64];
    c.remote.send("~abc");
    IoResult r = tcpPortSystem().readPort(c.port, buffer, sizeof buffer);
    ASSERT_TRUE(r.ok);
    // Whatever has arrived, however it was cut: read on to the last byte.
    std::string got(reinterpret_cast<char*>(buffer), r.count);
    while (got.size() < 4) {
        r = tcpPortSystem().readPort(c.port, buffer, sizeof buffer);
        ASSERT_TRUE(r.ok && r.count > 0);
        got.append(reinterpret_cast<char*>(buffer), r.count);
    }
    EXPECT_EQ(got, "~abc");

    // A read of fewer bytes than are there takes only what was asked for.
    c.remote.send(std::string(100, 'x'));
    std::size_t total = 0;
    while (total < 100) {
        r = tcpPortSystem().readPort(c.port, buffer, 10);
        ASSERT_TRUE(r.ok);
        ASSERT_LE(r.count, 10u);
        total += r.count;
    }
    EXPECT_EQ(total, 100u);

    const std::uint8_t command[] = {0xa0, 0x86, 0x0c};
    r = tcpPortSystem().writePort(c.port, command, sizeof command);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(c.remote.receive(), "\xa0\x86\x0c");
}

TEST(TcpPort, AnEmptyReadWaitsUntilBytesArriveOrItIsInterrupted) {
    ConnectedPort c;
    ASSERT_NE(c.port, kNoPort);
    std::uint8_t buffer[64];
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto read = std::async(std::launch::async,
                               [&] { return tcpPortSystem().readPort(c.port, buffer, sizeof buffer); });
        // Still waiting well past any serial time-out...
        EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);
        if (round == 0) {
            tcpPortSystem().interruptRead();  // ...until the host wakes it
            const IoResult r = read.get();
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.count, 0u);
        } else {
            c.remote.send("z");  // ...or a byte comes
            const IoResult r = read.get();
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.count, 1u);
        }
    }
    // A wake given while no read waits ends the next read at once.
    tcpPortSystem().interruptRead();
    const IoResult r = tcpPortSystem().readPort(c.port, buffer, sizeof buffer);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 0u);
}

TEST(TcpPort, ALostConnectionIsAFailedRead) {
    ConnectedPort c;
    ASSERT_NE(c.port, kNoPort);
    std::uint8_t buffer[64];
    auto read = std::async(std::launch::async,
                           [&] { return tcpPortSystem().readPort(c.port, buffer, sizeof buffer); });
    std::this_thread::sleep_for(50ms);
    c.remote.hangUp();
    const IoResult r = read.get();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error, 0u);
    // And it stays failed: the connection never comes back by itself.
    EXPECT_FALSE(tcpPortSystem().readPort(c.port, buffer, sizeof buffer).ok);
}

TEST(TcpPort, ARefusedConnectionFailsAndDiscoveryFindsNothing) {
    Listener remote;
    const std::string url = remote.url();
    remote.stopListening();
    EXPECT_EQ(tcpPortSystem().openPort(url.c_str()), kNoPort);
    EXPECT_NE(tcpPortSystem().lastError(), 0u);

    // Through discovery: the entry is listed, its port cannot be opened.
    const std::string entry = "COM7," + url + ",USB Serial Port";
    setVariable(entry.c_str());
    bikePort().portHandle.store(kNoPort);
    EXPECT_EQ(openBikePort(), NotFound);
    removeVariable();
}

// As for "localhost", resolved to ::1 and then 127.0.0.1 where only the
// second is listened on: the first address may not take the whole time limit.
TEST(TcpPort, AnAddressThatNeverAnswersLeavesTimeForTheNext) {
    Listener silent(0);
    silent.stopAnswering();
    Listener live;
    sockaddr_in addresses[2] = {Listener::loopback(silent.port()), Listener::loopback(live.port())};
    addrinfo list[2] = {};
    for (int i = 0; i < 2; ++i) {
        list[i].ai_family = AF_INET;
        list[i].ai_socktype = SOCK_STREAM;
        list[i].ai_protocol = IPPROTO_TCP;
        list[i].ai_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
        list[i].ai_addrlen = sizeof addresses[i];
    }
    list[0].ai_next = &list[1];

    const PortHandle port = connectTcpAddresses(list, kTcpConnectTimeoutMs);
    ASSERT_NE(port, kNoPort) << "error " << tcpPortSystem().lastError();
    ASSERT_TRUE(live.accept());
    const std::uint8_t hello[] = {'h', 'i'};
    EXPECT_TRUE(tcpPortSystem().writePort(port, hello, sizeof hello).ok);
    EXPECT_EQ(live.receive(), "hi");
    tcpPortSystem().closePort(port);
}
