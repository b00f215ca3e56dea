// Per-call cost of the motion model: KXUpdateMotion and SpringFollower::step.
// Global operator new is replaced to count allocations; every benchmark
// reports the allocations it saw per call (expected: 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "KXPlugin.h"
#include "motion/spring_follower.h"

namespace {

std::atomic<long> allocations{0};

void reportAllocations(benchmark::State& state, long before) {
    const long seen = allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kAvgIterations);
}

// A rider on a gentle sideways slope, leaning into a turn while pedalling.
MotionInput surfaceRide() {
    MotionInput in{};
    in.worldScale = 1.0f;
    in.deltaTime = 1.0f / 90.0f;
    in.lean = 0.2f;
    in.leanGain = 1.0f;
    in.turnViewGain = 0.5f;
    in.turnLimit = 1.0f;
    in.maxTurn = 0.6f;
    in.minTurnFactor = 0.2f;
    in.pedalSpeed = 9.0f;
    in.speedFactor = 0.8f;
    in.maxSpeed = 20.0f;
    in.maxClimbRate = 3.0f;
    in.uphillGain = 1.0f;
    in.downhillGain = 0.5f;
    in.holdSpeed = 6.0f;
    in.holdTolerance = 0.05f;
    in.normalX = -0.1f;
    in.normalY = 0.98f;
    in.normalZ = 0.15f;
    in.velocityX = 5.0f;
    in.velocityZ = 1.0f;
    in.positionX = 10.0f;
    in.positionY = 2.0f;
    in.positionZ = 10.0f;
    in.surfaceMode = 1;
    in.hasNormal = 1;
    in.turnEnabled = 1;
    in.pitchEnabled = 1;
    in.rollEnabled = 1;
    return in;
}

// Airborne above the ride height: the floor and the flight pitch are computed.
MotionInput flight() {
    MotionInput in = surfaceRide();
    in.surfaceMode = 0;
    in.keepMomentum = 1;
    in.velocityY = -2.0f;
    in.groundDistance = 1.0f;
    in.rideHeight = 1.5f;
    in.rideHeightGain = 2.0f;
    return in;
}

void updateMotionLoop(benchmark::State& state, MotionInput in) {
    KXResetMotion();
    MotionOutput out{};
    const long before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        KXUpdateMotion(&in, &out);
        benchmark::DoNotOptimize(out);
        // Feed the avatar's state back, as a host does, so the model keeps moving.
        // Kept within one turn, as a host keeps its yaw angle.
        in.heading = out.heading > 3.14159265f ? out.heading - 6.28318531f : out.heading;
        in.positionX = out.positionX + out.velocityX * in.deltaTime;
        in.positionY = out.positionY;
        in.positionZ = out.positionZ + out.velocityZ * in.deltaTime;
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}

void BM_UpdateMotionSurface(benchmark::State& state) { updateMotionLoop(state, surfaceRide()); }

// The same input on every call: successive calls are linked only through the
// motion state, so the processor may overlap one call's tail with the next
// call's head. Shows throughput, where the loop above shows the latency of a call.
void BM_UpdateMotionSurfaceSameInput(benchmark::State& state) {
    KXResetMotion();
    const MotionInput in = surfaceRide();
    MotionOutput out{};
    const long before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        KXUpdateMotion(&in, &out);
        benchmark::DoNotOptimize(out);
    }
    reportAllocations(state, before);
}
void BM_UpdateMotionFlight(benchmark::State& state) { updateMotionLoop(state, flight()); }

void BM_SpringFollowerStep(benchmark::State& state) {
    kx::SpringFollower follower = kx::restingFollower(40.0f);
    float target = 1.0f;
    const long before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);
        benchmark::DoNotOptimize(follower.step(target, 1.0f / 90.0f, 0.0f));
        target = -target;
    }
    reportAllocations(state, before);
}

BENCHMARK(BM_UpdateMotionSurface);
BENCHMARK(BM_UpdateMotionSurfaceSameInput);
BENCHMARK(BM_UpdateMotionFlight);
BENCHMARK(BM_SpringFollowerStep);

}  // namespace

// Out of line, so the compiler does not pair the inlined malloc with a delete
// it sees elsewhere and warn about a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
