#include "bench/ride/pty_floor.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "bench/ride/record_relay.h"

namespace kxbench {

std::vector<double> ptyWakeLatencies(std::size_t samples) {
    std::vector<double> millis;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return millis;
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);

    std::atomic<std::int64_t> woken{0};
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        std::uint8_t b[64];
        while (!stop.load(std::memory_order_relaxed)) {
            // Another process may open the same pty by its path and take the
            // bytes (the machine is shared): never wait for one for ever.
            pollfd p{slave, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (::read(slave, b, sizeof b) > 0) woken.store(monotonicNanos(), std::memory_order_release);
        }
    });
    millis.reserve(samples);
    const std::uint8_t x = 'x';
    for (std::size_t i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::int64_t written = monotonicNanos();
        if (::write(master, &x, 1) != 1) break;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (woken.load(std::memory_order_acquire) < written && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (woken.load(std::memory_order_acquire) < written) break;
        millis.push_back(static_cast<double>(woken.load(std::memory_order_acquire) - written) / 1e6);
    }
    stop = true;
    waiter.join();
    ::close(master);
    ::close(slave);
    return millis;
}

}  // namespace kxbench
