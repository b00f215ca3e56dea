// Per-call cost of the per-frame exports, KXUpdateBike on each link kind (a
// record waiting and between records) and a whole frame of KXUpdateBike plus
// KXUpdateMotion, with a count of every heap allocation made meanwhile: malloc
// itself is wrapped, so C and C++ allocations alike are seen. Before the
// benchmarks run, each case is called many times and must allocate nothing;
// the tool exits non-zero if one does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "KXPlugin.h"
#include "core/sensor_record.h"
#include "link/connection.h"
#include "protocols/ble_link.h"
#include "protocols/connected_bike.h"
#include "ride/crank_speed.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

namespace {
std::atomic<long> heapAllocations{0};
}

void* malloc(std::size_t size) {
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

namespace {

using namespace kx;

constexpr float kFrame = 1.0f / 90.0f;

// No port and no reader were ever there: nothing to close.
void resetLibrary() {
    expectedLength = 0;
    KXInit();
}

// A link as connecting leaves it, without a port or a reader: the per-frame
// work runs as in a ride, and commands it sends go nowhere.
void setUpLink(std::int32_t kind) {
    resetLibrary();
    recordLength.store(0);
    tildeLink = kind == TildeSerial;
    commandLink = kind == CommandSerial;
    typeThreeBike = kind == CommandSerial;
    bikeReady = 1;
    if (kind == BleDongle) {
        bleReset();
        bikeBleLink().bleState = Streaming;
        bikeBleLink().connectionHandle = 0;
        hardwareType = 1;
        firmwareVersion = 3;
        expectedLength = 8;
    } else {
        expectedLength = kind == TildeSerial ? 22 : 8;
    }
}

void fillRecord(std::int32_t kind, int n) {
    if (kind == TildeSerial) {
        std::memset(sensorRecord, 0, 22);
        sensorRecord[0] = 0x7E;
        sensorRecord[19] = 0xFF;
        sensorRecord[20] = static_cast<std::uint8_t>(n & 0x1F);
        unsigned sum = 0;
        for (int i = 3; i <= 20; ++i) sum += sensorRecord[i];
        sensorRecord[21] = static_cast<std::uint8_t>(255 - (sum & 0xFF));
    } else {
        const std::uint8_t r[8] = {60, 0xEF, 0xFF, static_cast<std::uint8_t>(n), 0x00, 0x08, 0x10, 0x08};
        std::memcpy(sensorRecord, r, 8);
    }
}

struct Ride {
    std::int32_t kind;
    bool recordEveryCall;
    BikeState state{};
    float t = 0.0f;
    int n = 0;

    explicit Ride(std::int32_t k, bool every) : kind(k), recordEveryCall(every) {
        setUpLink(kind);
        state.linkKind = kind;
        state.connected = 1;
    }
    void frame() {
        if (recordEveryCall || (n % 2) == 0) {
            fillRecord(kind, n);
            completeSensorRecord(expectedLength);
            passCompleteRecord(counterMemoryRestarts());  // as the reader's byte path does
        }
        ++n;
        benchmark::DoNotOptimize(KXUpdateBike(&state, t += kFrame));
    }
};

MotionInput pedalling(const BikeState& s) {
    MotionInput in{};
    in.worldScale = 1.0f;
    in.deltaTime = kFrame;
    in.lean = 0.2f;
    in.leanGain = 1.0f;
    in.turnViewGain = 0.5f;
    in.turnLimit = 1.0f;
    in.maxTurn = 0.6f;
    in.minTurnFactor = 0.2f;
    in.pedalSpeed = s.speed;
    in.speedFactor = 0.8f;
    in.maxSpeed = 20.0f;
    in.maxClimbRate = 3.0f;
    in.normalY = 1.0f;
    in.velocityX = 5.0f;
    in.surfaceMode = 1;
    in.hasNormal = 1;
    in.turnEnabled = 1;
    return in;
}

void BM_UpdateBike(benchmark::State& bench, std::int32_t kind, bool recordEveryCall) {
    Ride ride(kind, recordEveryCall);
    const long before = heapAllocations.load();
    for (auto _ : bench) ride.frame();
    bench.counters["allocs_per_call"] = benchmark::Counter(
        static_cast<double>(heapAllocations.load() - before), benchmark::Counter::kAvgIterations);
    resetLibrary();
}

void BM_Frame(benchmark::State& bench) {
    Ride ride(BleDongle, false);
    MotionOutput out{};
    const long before = heapAllocations.load();
    for (auto _ : bench) {
        ride.frame();
        MotionInput in = pedalling(ride.state);
        KXUpdateMotion(&in, &out);
        benchmark::DoNotOptimize(out);
    }
    bench.counters["allocs_per_call"] = benchmark::Counter(
        static_cast<double>(heapAllocations.load() - before), benchmark::Counter::kAvgIterations);
    resetLibrary();
}

BENCHMARK_CAPTURE(BM_UpdateBike, tilde_record, TildeSerial, true);
BENCHMARK_CAPTURE(BM_UpdateBike, tilde_alternate, TildeSerial, false);
BENCHMARK_CAPTURE(BM_UpdateBike, command_record, CommandSerial, true);
BENCHMARK_CAPTURE(BM_UpdateBike, command_alternate, CommandSerial, false);
BENCHMARK_CAPTURE(BM_UpdateBike, wireless_record, BleDongle, true);
BENCHMARK_CAPTURE(BM_UpdateBike, wireless_alternate, BleDongle, false);
BENCHMARK(BM_Frame);

// Ten simulated minutes of frames per case (long enough for the wireless
// link's status poll and the other timed work to come round).
bool proveNoAllocation() {
    constexpr int kCalls = 90 * 600;
    bool clean = true;
    struct Case {
        const char* name;
        std::int32_t kind;
        bool motion;
    };
    for (const Case c :
         {Case{"KXUpdateBike, tilde", TildeSerial, false}, Case{"KXUpdateBike, 0xA0", CommandSerial, false},
          Case{"KXUpdateBike, wireless", BleDongle, false},
          Case{"KXUpdateBike + KXUpdateMotion, wireless", BleDongle, true}}) {
        Ride ride(c.kind, false);
        MotionOutput out{};
        ride.frame();  // anything made once, on first use, is not per frame
        const long before = heapAllocations.load();
        for (int i = 0; i < kCalls; ++i) {
            ride.frame();
            if (c.motion) {
                MotionInput in = pedalling(ride.state);
                KXUpdateMotion(&in, &out);
            }
        }
        const long seen = heapAllocations.load() - before;
        std::printf("%-42s %ld allocations in %d calls\n", c.name, seen, kCalls);
        clean = clean && seen == 0;
        resetLibrary();
    }
    return clean;
}

}  // namespace

int main(int argc, char** argv) {
    const bool clean = proveNoAllocation();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!clean) std::fprintf(stderr, "a per-frame call allocated\n");
    return clean ? 0 : 1;
}
