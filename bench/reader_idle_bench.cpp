// CPU use of the whole process while the reader has nothing to do: a record
// waits for the host, the game is in the background, no port is open. Also a
// normal ride (50 Hz frames, 90 Hz host loop) for comparison. Prints the share
// of one core per state.
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"

using namespace std::chrono;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<std::uint8_t> tildeFrame(std::uint8_t counter) {
    std::vector<std::uint8_t> f(22, 0);
    f[0] = 0x7E;
    f[19] = 0xFF;
    f[20] = static_cast<std::uint8_t>((counter & 0x1F) | ((counter & 0x60) << 1));
    unsigned sum = 0;
    for (int i = 3; i <= 20; ++i) sum += f[i];
    f[21] = static_cast<std::uint8_t>(255 - (sum & 0xFF));
    return f;
}

// Share of one core used over `seconds` while `frame` runs at 90 Hz (or the
// host just sleeps when frame is null).
template <class Frame>
double measure(double seconds, Frame frame) {
    const double start = cpuSeconds();
    const auto end = steady_clock::now() + duration<double>(seconds);
    auto next = steady_clock::now();
    while (steady_clock::now() < end) {
        frame();
        next += microseconds(11111);
        std::this_thread::sleep_until(next);
    }
    return (cpuSeconds() - start) / seconds * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    ::close(slave);
    const std::string ports = std::string("COM7,") + name + ",USB Serial Port";
    ::setenv("KX_PORTS", ports.c_str(), 1);

    // The bike: 50 frames a second.
    std::atomic<bool> streaming{true};
    std::thread bike([&] {
        std::uint8_t counter = 0;
        auto next = steady_clock::now();
        while (streaming) {
            const auto f = tildeFrame(counter++ & 0x7F);
            [[maybe_unused]] ssize_t n = ::write(master, f.data(), f.size());
            next += milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    });

    std::freopen("/dev/null", "w", stdout);  // the library's diagnostics
    KXInit();
    BikeState state{};
    KXConnectBike(&state, nullptr, 1, 1, 1);
    float t = 0;
    const double riding = measure(seconds, [&] { KXUpdateBike(&state, t += 1.0f / 90); });
    const double waiting = measure(seconds, [] {});  // a record waits, nobody takes it
    PS4SetBackground(1);
    const double background = measure(seconds, [] {});
    ::setenv("KX_PORTS", "", 1);
    PS4SetBackground(0);  // discovery finds nothing: no port
    const double noPort = measure(seconds, [] {});
    KXCloseBike();
    streaming = false;
    bike.join();

    std::fprintf(stderr, "link %d; CPU of the whole process, %% of one core over %.1f s each:\n", state.linkKind,
                 seconds);
    std::fprintf(stderr, "  riding (50 Hz frames, 90 Hz host)   %6.2f %%\n", riding);
    std::fprintf(stderr, "  record waiting for the host        %6.2f %%\n", waiting);
    std::fprintf(stderr, "  background (port released)         %6.2f %%\n", background);
    std::fprintf(stderr, "  no port open                       %6.2f %%\n", noPort);
    return 0;
}
