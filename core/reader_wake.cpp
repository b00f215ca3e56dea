#include "core/reader_wake.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kx {

namespace {

// What a timed-out read of a whole block takes (64 × 1 ms + 1 ms).
constexpr auto kFailedReadPause = std::chrono::milliseconds(65);
// Between two discoveries while the port is missing.
constexpr auto kRediscoveryPause = std::chrono::seconds(1);

#if defined(_WIN32)
// Never destroyed: at process exit Windows may have ended the reader inside a
// wait, and the destructors would then meet a mutex it held.
std::mutex& wakeMutex = *new std::mutex;
std::condition_variable& wakeSignal = *new std::condition_variable;
#else
// Destroyed after the reader's holder has joined the reader at unload.
std::mutex wakeMutex;
std::condition_variable wakeSignal;
#endif
std::uint64_t wakeCount = 0;  // guarded by wakeMutex

void waitForWakeAtMost(std::uint64_t seen, std::chrono::milliseconds span) {
    std::unique_lock lock(wakeMutex);
    wakeSignal.wait_for(lock, span, [&] { return wakeCount != seen; });
}

}  // namespace

std::uint64_t wakeSnapshot() {
    std::lock_guard lock(wakeMutex);
    return wakeCount;
}

void waitForWake(std::uint64_t seen, ReaderWait wait) {
    switch (wait) {
        case ReaderWait::None:
            return;
        case ReaderWait::UntilWake: {
            std::unique_lock lock(wakeMutex);
            wakeSignal.wait(lock, [&] { return wakeCount != seen; });
            return;
        }
        case ReaderWait::UntilWakeOrPause:
            waitForWakeAtMost(seen, kFailedReadPause);
            return;
        case ReaderWait::UntilWakeOrRediscovery:
            waitForWakeAtMost(seen, kRediscoveryPause);
            return;
    }
}

void wakeReader() {
    {
        std::lock_guard lock(wakeMutex);
        ++wakeCount;
    }
    wakeSignal.notify_all();
}

}  // namespace kx
