#include "tests/integration/support/ride_loop.h"

#include <thread>

namespace kxtest {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFramePause = std::chrono::milliseconds(1);

}  // namespace

float HostClock::now() const { return std::chrono::duration<float>(Clock::now() - start_).count(); }

bool rideUntil(BikeState& state, const HostClock& clock, const std::function<bool(const BikeState&)>& done,
               std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        KXUpdateBike(&state, clock.now());
        if (done(state)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kFramePause);
    }
}

std::vector<DeliveredRecord> collectRecords(BikeState& state, const HostClock& clock, std::size_t count,
                                            std::chrono::milliseconds timeout) {
    std::vector<DeliveredRecord> records;
    const auto deadline = Clock::now() + timeout;
    while (records.size() < count && Clock::now() < deadline) {
        const float time = clock.now();
        if (KXUpdateBike(&state, time)) {
            records.push_back({time, state});
        } else {
            std::this_thread::sleep_for(kFramePause);
        }
    }
    return records;
}

}  // namespace kxtest
