#pragma once
// Variables shared between the host's thread and the reader thread.
//
// Each shared value is written whole and tolerates a read that is one frame or
// one reader pass stale, so plain loads and stores are relaxed atomics. The one
// exchange whose order matters, the sensor-record hand-over, uses explicit
// acquire/release on `recordLength` instead. There is no implicit conversion
// either way: every access of a value the other thread also touches reads as
// a load() or a store().
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kx {

template <class T>
class Shared {
public:
    constexpr Shared() noexcept : value_{} {}
    constexpr Shared(T initial) noexcept : value_(initial) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    T load(std::memory_order order = std::memory_order_relaxed) const noexcept { return value_.load(order); }
    void store(T v, std::memory_order order = std::memory_order_relaxed) noexcept { value_.store(v, order); }
    std::atomic<T>& raw() noexcept { return value_; }

private:
    std::atomic<T> value_;
};

// A fixed run of bytes shared between the threads, each byte written whole.
// Laid out exactly as plain bytes so its address can be handed to the host.
template <std::size_t N>
struct SharedBytes {
    std::atomic<std::uint8_t> bytes[N];

    std::uint8_t operator[](std::size_t i) const noexcept { return bytes[i].load(std::memory_order_relaxed); }
    void set(std::size_t i, std::uint8_t v) noexcept { bytes[i].store(v, std::memory_order_relaxed); }
    void copyFrom(const std::uint8_t* src) noexcept {
        for (std::size_t i = 0; i < N; ++i) set(i, src[i]);
    }
    void copyTo(std::uint8_t* dst) const noexcept {
        for (std::size_t i = 0; i < N; ++i) dst[i] = (*this)[i];
    }
    void clear() noexcept {
        for (std::size_t i = 0; i < N; ++i) set(i, 0);
    }
    bool allZero() const noexcept {
        for (std::size_t i = 0; i < N; ++i)
            if ((*this)[i] != 0) return false;
        return true;
    }
};

static_assert(sizeof(std::atomic<std::uint8_t>) == 1 && alignof(std::atomic<std::uint8_t>) == 1);
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);

}  // namespace kx
