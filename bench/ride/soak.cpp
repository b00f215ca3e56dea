// kx_soak: a long wireless ride. kxsim plays the dongle and a bike sending 50
// records a second, each carrying an 8-bit sequence number in bits the
// decoder ignores (high nibbles of bytes 5 and 7); the host loop runs at
// 90 Hz. Every record taken must be the one after the last, and hold exactly
// the values the bike sends; the process's resident memory must stay flat.
//
//   kx_soak [--minutes N]   (default 30)
//
// Prints a line a minute and the totals; exits non-zero on any lost,
// reordered or garbled record, on a dropped link, or on memory growth.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "KXPlugin.h"
#include "core/sensor_record.h"
#include "protocols/connected_bike.h"
#include "tests/integration/support/simulator_process.h"

using namespace std::chrono;

namespace {

// Resident memory growth allowed between the first minute and the end.
constexpr long kFlatKilobytes = 512;

long residentKilobytes() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Totals {
    long records = 0;
    long inOrder = 0;
    long gaps = 0;       // records missing before the one taken
    long garbled = 0;    // values the bike does not send
    long linkDrops = 0;  // the bike stopped counting as connected
    long unseen = 0;     // completed between the look and KXUpdateBike taking it
};

// What the simulated bike sends in every record besides counter and sequence:
// cadence 60, no button, no beat, analog input 2048, the 3.9 V reading.
bool wholeRecord(const std::uint8_t* r) {
    const int analog = (r[5] & 0x0F) << 8 | r[4];
    const int volts = (r[7] & 0x0F) << 8 | r[6];
    return r[0] == 60 && r[1] == 0xEF && r[2] == 0xFF && analog == 2048 && volts == 2231;
}

}  // namespace

int main(int argc, char** argv) {
    double runMinutes = 30.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
            runMinutes = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: kx_soak [--minutes N]\n");
            return 2;
        }
    }

    kxtest::SimulatorProcess sim({"ble", "--bike", "type=1,rate=50,cadence=60"});
    if (!sim.started()) {
        std::fprintf(stderr, "kx_soak: kxsim did not start\n%s", sim.transcript().c_str());
        return 1;
    }
    // The report keeps standard error; the library's diagnostics go to stdout.
    BikeState state{};
    KXInit();
    KXConnectBike(&state, nullptr, 1, 1, 1);
    if (state.linkKind != BleDongle) {
        std::fprintf(stderr, "kx_soak: no dongle found (link kind %d)\n", state.linkKind);
        return 1;
    }

    Totals totals;
    int lastSequence = -1;
    int unseenSinceLast = 0;
    bool wasConnected = false;
    long rssAfterWarmUp = -1, rssMax = 0;
    const auto start = steady_clock::now();
    const auto end = start + duration_cast<steady_clock::duration>(duration<double>(runMinutes * 60.0));
    auto nextReport = start + minutes(1);
    auto tick = start;
    while (steady_clock::now() < end) {
        // Looked at as KXUpdateBike is about to take them.
        std::uint8_t records[kx::kPassedRecordCapacity][8];
        std::uint32_t looked = 0;
        if (kx::recordHandOver().expectedLength.load() == 8 && kx::connectedBike().bikeReady.load())
            for (; const kx::PassedRecord* r = kx::passedRecord(looked); ++looked)
                std::memcpy(records[looked], r->bytes, 8);
        const std::uint32_t takenBefore = kx::passedRecordsTaken();
        const float t = duration<float>(steady_clock::now() - start).count();
        KXUpdateBike(&state, t);
        const std::uint32_t taken = kx::passedRecordsTaken() - takenBefore;
        for (std::uint32_t i = 0; i < looked && i < taken; ++i) {
            const std::uint8_t* record = records[i];
            ++totals.records;
            const int sequence = (record[5] >> 4) | (record[7] & 0xF0);
            const int missing = (sequence - lastSequence - 1 + 256) & 0xFF;
            if (lastSequence < 0 || missing == unseenSinceLast) {
                ++totals.inOrder;
            } else {
                totals.gaps += missing > unseenSinceLast ? missing - unseenSinceLast : 1;
                std::fprintf(stderr, "soak: record %d after %d (%d taken unseen) at %.3f s\n", sequence,
                             lastSequence, unseenSinceLast, static_cast<double>(t));
            }
            lastSequence = sequence;
            unseenSinceLast = 0;
            if (!wholeRecord(record)) ++totals.garbled;
        }
        if (taken > looked && state.connected && wasConnected) {
            // Passed on after the look: their numbers show as the next record's predecessors.
            totals.records += taken - looked;
            totals.unseen += taken - looked;
            unseenSinceLast += static_cast<int>(taken - looked);
        }
        if (wasConnected && !state.connected) ++totals.linkDrops;
        wasConnected = state.connected;

        if (steady_clock::now() >= nextReport) {
            const long rss = residentKilobytes();
            if (rssAfterWarmUp < 0) rssAfterWarmUp = rss;
            rssMax = std::max(rssMax, rss);
            const double elapsed = duration<double>(steady_clock::now() - start).count() / 60.0;
            std::fprintf(stderr,
                         "soak %5.1f min: %ld records, %ld gaps, %ld garbled, %ld link drops, RSS %ld kB\n",
                         elapsed, totals.records, totals.gaps, totals.garbled, totals.linkDrops, rss);
            nextReport += minutes(1);
        }
        tick += microseconds(11111);
        std::this_thread::sleep_until(tick);
    }
    KXCloseBike();

    const long rssEnd = residentKilobytes();
    if (rssAfterWarmUp < 0) rssAfterWarmUp = rssEnd;
    const long growth = rssEnd - rssAfterWarmUp;
    const double seconds = duration<double>(steady_clock::now() - start).count();
    std::fprintf(stderr,
                 "soak totals: %.1f min, %ld records (%.1f a second), %ld in order, %ld gaps, %ld garbled, "
                 "%ld link drops, %ld taken without a look; RSS %ld kB after the first minute, %ld kB at the "
                 "end (%+ld kB, max %ld kB)\n",
                 seconds / 60.0, totals.records, static_cast<double>(totals.records) / seconds,
                 totals.inOrder, totals.gaps, totals.garbled, totals.linkDrops, totals.unseen, rssAfterWarmUp,
                 rssEnd, growth, std::max(rssMax, rssEnd));
    const bool passed = totals.records > 0 && totals.gaps == 0 && totals.garbled == 0 &&
                        totals.linkDrops == 0 && growth <= kFlatKilobytes;
    std::fprintf(stderr, "soak %s\n", passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}
