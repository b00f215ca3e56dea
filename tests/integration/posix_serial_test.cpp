// The posix serial layer end to end through the exports: discovery through
// KX_PORTS, line settings, exclusive hold, close while a read is pending,
// background release, and a device that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"

using namespace std::chrono_literals;

namespace {

// One pseudo-terminal: the test plays the device on the master side.
struct Pty {
    int master = -1;
    std::string path;
    Pty() {
        int slave = -1;
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        ::close(slave);  // the library is the only one to hold the device open
        path = name;
    }
    ~Pty() { closeMaster(); }
    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // True while some process holds the slave side open.
    bool slaveOpen() const {
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, 0);
        return (p.revents & POLLHUP) == 0;
    }
    void write(const std::vector<std::uint8_t>& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

void pointDiscoveryAt(const Pty& pty, const char* description, int com = 7) {
    const std::string value = "COM" + std::to_string(com) + "," + pty.path + "," + description;
    ::setenv("KX_PORTS", value.c_str(), 1);
}

template <class Predicate>
bool eventually(Predicate p, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (p()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return p();
}

class PosixSerial : public ::testing::Test {
protected:
    void SetUp() override { KXInit(); }
    void TearDown() override {
        KXCloseBike();
        ::unsetenv("KX_PORTS");
    }
    void connect() { KXConnectBike(&state, nullptr, 1, 1, 1); }
    BikeState state{};
};

TEST_F(PosixSerial, EachKindIsOpenedRawWithItsBaudRate) {
    struct Case {
        const char* description;
        int kind;
        speed_t speed;
    };
    for (const Case& c : {Case{"USB Serial Port", TildeSerial, B57600},
                          Case{"Prolific USB-to-Serial Comm Port", CommandSerial, B115200},
                          Case{"Bluegiga Bluetooth Low Energy", BleDongle, B57600}}) {
        Pty pty;
        ASSERT_FALSE(pty.path.empty());
        pointDiscoveryAt(pty, c.description, 12);
        connect();
        ASSERT_EQ(state.linkKind, c.kind) << c.description;
        ASSERT_TRUE(pty.slaveOpen());
        termios tio{};
        ASSERT_EQ(tcgetattr(pty.master, &tio), 0);
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        KXCloseBike();
        EXPECT_TRUE(eventually([&] { return !pty.slaveOpen(); }));
    }
}

TEST_F(PosixSerial, HeldPortGivesNotFoundWithoutTryingOtherKinds) {
    Pty dongle;
    Pty wired;
    const int holder = ::open(dongle.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string value =
        "COM7," + dongle.path + ",Bluegiga Bluetooth Low Energy;COM4," + wired.path + ",USB Serial Port";
    ::setenv("KX_PORTS", value.c_str(), 1);
    connect();
    EXPECT_EQ(state.linkKind, NotFound);
    EXPECT_FALSE(wired.slaveOpen());
    ::close(holder);
    connect();
    EXPECT_EQ(state.linkKind, BleDongle);
}

TEST_F(PosixSerial, CloseWhileAReadIsPendingThenConnectAgain) {
    Pty pty;
    pointDiscoveryAt(pty, "USB Serial Port");
    for (int i = 0; i < 20; ++i) {
        connect();
        ASSERT_EQ(state.linkKind, TildeSerial);
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));  // the reader sits in its read
        KXCloseBike();
        EXPECT_TRUE(eventually([&] { return !pty.slaveOpen(); }));
    }
}

TEST_F(PosixSerial, BackgroundReleasesAndReopensThePort) {
    Pty pty;
    pointDiscoveryAt(pty, "USB Serial Port");
    testing::internal::CaptureStdout();
    connect();
    ASSERT_EQ(state.linkKind, TildeSerial);
    PS4SetBackground(1);
    const bool released = eventually([&] { return !pty.slaveOpen(); });
    PS4SetBackground(0);
    const bool reopened = eventually([&] { return pty.slaveOpen(); });
    KXCloseBike();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(released);
    EXPECT_TRUE(reopened);
    EXPECT_NE(out.find("set_background 1\nZ4!\nY1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("set_background 0\nZ5!\n"), std::string::npos) << out;
}

TEST_F(PosixSerial, DeviceThatGoesAwayIsReportedAndSurvived) {
    auto pty = std::make_unique<Pty>();
    pointDiscoveryAt(*pty, "USB Serial Port");
    testing::internal::CaptureStdout();
    connect();
    ASSERT_EQ(state.linkKind, TildeSerial);
    std::this_thread::sleep_for(20ms);
    pty->closeMaster();  // the adapter is pulled out
    std::this_thread::sleep_for(300ms);
    KXCloseBike();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Y3: 5\n"), std::string::npos) << out;  // EIO

    // It comes back as a new device.
    pty = std::make_unique<Pty>();
    pointDiscoveryAt(*pty, "USB Serial Port");
    connect();
    EXPECT_EQ(state.linkKind, TildeSerial);
    EXPECT_TRUE(pty->slaveOpen());
}

TEST_F(PosixSerial, UnknownPortGivesNotFound) {
    ::setenv("KX_PORTS", "COM7,/dev/does-not-exist,USB Serial Port", 1);
    connect();
    EXPECT_EQ(state.linkKind, NotFound);
    EXPECT_EQ(state.connected, 0);
}

}  // namespace
