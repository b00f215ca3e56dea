#pragma once
// Paces the simulator's output like a serial line of a given baud rate (ten
// bit times per byte: start, eight data bits, stop), so that the host sees
// bytes trickle in as from a real adapter rather than in one burst.
#include <cstddef>

namespace kxsim {

class LinePacer {
public:
    // A baud rate of 0 sends everything at once.
    explicit LinePacer(unsigned baud) : bytesPerSecond_(baud / 10.0) {}

    // Bytes that may go out at `now` (seconds); spent with `sent`.
    std::size_t allowance(double now);
    void sent(std::size_t count);

private:
    // At most this many bytes at once after an idle stretch: a line never
    // catches up on time it spent idle.
    static constexpr double kBurst = 64.0;

    double bytesPerSecond_;
    double budget_ = 0.0;
    double last_ = -1.0;
};

}  // namespace kxsim
