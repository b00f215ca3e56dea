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
#include <initializer_list>
#include <vector>

#include "KXPlugin.h"
#include "core/sensor_record.h"
#include "link/byte_path.h"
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
    recordHandOver().expectedLength.store(0);
    KXInit();
}

// A link as connecting leaves it, without a port or a reader: the per-frame
// work runs as in a ride, and commands it sends go nowhere.
void setUpLink(std::int32_t kind) {
    resetLibrary();
    recordHandOver().recordLength.store(0);
    activeLink().tildeLink.store(kind == TildeSerial);
    activeLink().commandLink.store(kind == CommandSerial);
    connectedBike().typeThreeBike.store(kind == CommandSerial);
    connectedBike().bikeReady.store(1);
    if (kind == BleDongle) {
        bleReset();
        bikeBleLink().bleState.store(Streaming);
        bikeBleLink().connectionHandle.store(0);
        connectedBike().hardwareType.store(1);
        connectedBike().firmwareVersion.store(3);
        recordHandOver().expectedLength.store(8);
    } else {
        recordHandOver().expectedLength.store(kind == TildeSerial ? 22 : 8);
    }
}

void fillRecord(std::int32_t kind, int n) {
    if (kind == TildeSerial) {
        std::memset(recordHandOver().sensorRecord, 0, 22);
        recordHandOver().sensorRecord[0] = 0x7E;
        recordHandOver().sensorRecord[19] = 0xFF;
        recordHandOver().sensorRecord[20] = static_cast<std::uint8_t>(n & 0x1F);
        unsigned sum = 0;
        for (int i = 3; i <= 20; ++i) sum += recordHandOver().sensorRecord[i];
        recordHandOver().sensorRecord[21] = static_cast<std::uint8_t>(255 - (sum & 0xFF));
    } else {
        const std::uint8_t r[8] = {60, 0xEF, 0xFF, static_cast<std::uint8_t>(n), 0x00, 0x08, 0x10, 0x08};
        std::memcpy(recordHandOver().sensorRecord, r, 8);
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
            completeSensorRecord(recordHandOver().expectedLength.load());
            passCompleteRecord(counterMemoryRestarts());  // as the reader's byte path does
        }
        ++n;
        benchmark::DoNotOptimize(KXUpdateBike(&state, t += kFrame));
    }
};

// A standard fitness machine and a heart-rate strap behind the dongle, brought
// up through the BGAPI byte path as the dongle reports them (what the link
// sends goes nowhere); then each frame one Indoor Bike Data and one heart
// rate notification, KXUpdateBike, KXGetFitnessData and a new grade.
class StandardDevices {
public:
    StandardDevices() {
        setUpLink(BleDongle);
        KXAcceptDevices(KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE);
        bikeBleLink().bleState.store(Starting);
        state.linkKind = BleDongle;
        const std::uint8_t trainer[6] = {0x11, 0x77, 0x18, 0x00, 0x3B, 0xD2};
        const std::uint8_t strap[6] = {0x11, 0x0D, 0x18, 0x00, 0x7E, 0xE1};
        feed(advertised(trainer, 0x1826, "Trainer"));
        feed(connected(0, trainer));
        feed(cat({group(0, 0x20, 0x31, 0x1826), done(0, 0x01)}));
        for (auto [handle, uuid] : {std::pair{0x21, 0x2803},
                                    {0x22, 0x2ACC},
                                    {0x23, 0x2803},
                                    {0x24, 0x2AD2},
                                    {0x26, 0x2902},
                                    {0x27, 0x2803},
                                    {0x28, 0x2AD6},
                                    {0x29, 0x2803},
                                    {0x2A, 0x2AD9},
                                    {0x2B, 0x2902},
                                    {0x2C, 0x2803},
                                    {0x2D, 0x2ADA},
                                    {0x2E, 0x2902}})
            feed(found(0, handle, uuid));
        feed(cat({done(0, 0x20), value(0, 0x22, {0x86, 0x54, 0, 0, 0x0C, 0x20, 0, 0}, 0),
                  value(0, 0x28, {0x0A, 0x00, 0xF0, 0x00, 0x0A, 0x00}, 0), done(0, 0x26), done(0, 0x2E),
                  done(0, 0x2B)}));
        frame();  // the machine streams: the strap's scan starts
        feed(advertised(strap, 0x180D, "Strap"));
        feed(connected(1, strap));
        feed(cat({group(1, 0x60, 0x65, 0x180D), done(1, 0x01), found(1, 0x61, 0x2803), found(1, 0x62, 0x2A37),
                  found(1, 0x63, 0x2902), done(1, 0x60), done(1, 0x63)}));
        bikeData_ = value(0, 0x24, {0x44, 0x00, 0xD0, 0x07, 0xA0, 0x00, 0x96, 0x00});
        heartRate_ = value(1, 0x62, {0x10, 62, 0xB1, 0x03});
        // The machine's answers to control, start and grade, one after another:
        // the request under way takes its own.
        for (std::uint8_t op : {0x00, 0x07, 0x11})
            answers_.push_back(cat({done(0, 0x2A), value(0, 0x2A, {0x80, op, 0x01}, 2)}));
        frame();
    }
    bool riding() {
        FitnessData data;
        return KXGetFitnessData(&data) && state.connected && data.strapConnected;
    }
    void frame() {
        if (!bikeData_.empty()) {
            handOnBytes(bikeData_.data(), static_cast<std::uint32_t>(bikeData_.size()));
            handOnBytes(heartRate_.data(), static_cast<std::uint32_t>(heartRate_.size()));
            if (++n_ % 10 == 0) {
                const Bytes& answer = answers_[static_cast<std::size_t>(n_ / 10) % answers_.size()];
                handOnBytes(answer.data(), static_cast<std::uint32_t>(answer.size()));
            }
        }
        benchmark::DoNotOptimize(KXUpdateBike(&state, t_ += kFrame));
        FitnessData data;
        benchmark::DoNotOptimize(KXGetFitnessData(&data));
        KXSetGrade(static_cast<float>(n_ % 50) * 0.1f);
    }

    BikeState state{};

private:
    using Bytes = std::vector<std::uint8_t>;
    static Bytes event(std::uint8_t cls, std::uint8_t id, const Bytes& payload) {
        Bytes b = {0x80, static_cast<std::uint8_t>(payload.size()), cls, id};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    }
    static Bytes u16(unsigned v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
    static Bytes cat(std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    static Bytes array(const Bytes& b) { return cat({{static_cast<std::uint8_t>(b.size())}, b}); }
    static Bytes advertised(const std::uint8_t* sender, unsigned uuid, const char* name) {
        const Bytes address(sender, sender + 6);
        const Bytes ad = cat({{0x02, 0x01, 0x06, 0x03, 0x03}, u16(uuid)});
        Bytes names = {static_cast<std::uint8_t>(std::strlen(name) + 1), 0x09};
        names.insert(names.end(), name, name + std::strlen(name));
        return cat({event(6, 0, cat({{0xC4, 0}, address, {1, 0xFF}, array(ad)})),
                    event(6, 0, cat({{0xC4, 4}, address, {1, 0xFF}, array(names)}))});
    }
    static Bytes connected(std::uint8_t connection, const std::uint8_t* sender) {
        return event(
            3, 0,
            cat({{connection, 0x05}, Bytes(sender, sender + 6), {1}, u16(40), u16(256), u16(0), {0xFF}}));
    }
    static Bytes group(std::uint8_t c, unsigned start, unsigned end, unsigned uuid) {
        return event(4, 2, cat({{c}, u16(start), u16(end), array(u16(uuid))}));
    }
    static Bytes found(std::uint8_t c, unsigned handle, unsigned uuid) {
        return event(4, 4, cat({{c}, u16(handle), array(u16(uuid))}));
    }
    static Bytes done(std::uint8_t c, unsigned handle) {
        return event(4, 1, cat({{c}, u16(0), u16(handle)}));
    }
    static Bytes value(std::uint8_t c, unsigned handle, const Bytes& data, std::uint8_t kind = 1) {
        return event(4, 5, cat({{c}, u16(handle), {kind}, array(data)}));
    }
    void feed(const Bytes& b) { handOnBytes(b.data(), static_cast<std::uint32_t>(b.size())); }

    Bytes bikeData_, heartRate_;
    std::vector<Bytes> answers_;
    float t_ = 0.0f;
    int n_ = 0;
};

void BM_StandardDevices(benchmark::State& bench) {
    StandardDevices ride;
    const long before = heapAllocations.load();
    for (auto _ : bench) ride.frame();
    bench.counters["allocs_per_call"] = benchmark::Counter(
        static_cast<double>(heapAllocations.load() - before), benchmark::Counter::kAvgIterations);
    resetLibrary();
}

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
BENCHMARK(BM_StandardDevices);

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
    {
        StandardDevices ride;
        if (!ride.riding()) {
            std::printf("the standard devices did not come up\n");
            clean = false;
        }
        ride.frame();
        const long before = heapAllocations.load();
        for (int i = 0; i < kCalls; ++i) ride.frame();
        const long seen = heapAllocations.load() - before;
        if (!ride.riding()) {
            std::printf("the standard devices went away\n");
            clean = false;
        }
        std::printf("%-42s %ld allocations in %d calls\n", "KXUpdateBike, fitness machine and strap", seen,
                    kCalls);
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
