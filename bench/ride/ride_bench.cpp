// kx_ride_bench: what a ride costs the game, for each build of the library
// named on the command line, side by side (normally libKXPlugin.so, and the
// bench-only libKXPluginGapReads.so, whose reads wait for a 1 ms gap in the
// stream, and libKXPluginSpinning.so, whose reader tests its flags in a loop
// where the shipped one sleeps).
//
//   kx_ride_bench [--records N] [--seconds S] [--age-seconds A] [--age-only | --no-age] LIBRARY...
//
// For each link kind, with kxsim playing the bike on a pseudo-terminal behind
// a relay that stamps each record's end:
// - latency: from the moment the last byte of a sensor record is written to
//   the library's port to the moment KXUpdateBike, polled every 50 us,
//   returns it (the newest record a call shows, told by the number the relay
//   puts in its crank counter; records taken with it count once); p50, p99 and max over N records (default
//   2000) after a warm-up, the records lost, and the reader thread's read(2) calls and wake-ups per record;
//   beside them the floor, measured at the same time: a byte written to a bare pty waking a thread blocked in
//   poll(2).
// - the reader thread's CPU time, as a share of one core, and its wake-ups
//   per second, with a 90 Hz host loop: while riding a 50 Hz stream and while
//   the bike is silent with the port open; and, on the tilde link, while the
//   game is in the background (port released) and while no port is open.
//   S seconds each (default 5).
// - the age of what the host sees: a host drawing 45 or 144 frames a second
//   against a bike sending 10 to 100 records a second, for A seconds each
//   (default 4): at each call that took records, the age of the newest
//   record the caller's BikeState shows (the relay numbers the records in
//   their crank counter), and at every call the age of what it shows; p50,
//   p99 and max, beside the bound of one record interval plus one frame.
//   --age-only measures this alone, --no-age all but this.
// Figures go to standard output; the library's own diagnostics are dropped.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "bench/ride/plugin_library.h"
#include "bench/ride/pty_floor.h"
#include "bench/ride/record_relay.h"
#include "bench/ride/thread_usage.h"
#include "tests/integration/support/simulator_process.h"

using namespace std::chrono;
using kxbench::LinkFraming;
using kxbench::PluginLibrary;
using kxbench::ThreadUsage;
using kxtest::SimulatorProcess;

namespace {

std::FILE* report = stdout;

struct LinkKindInfo {
    const char* name;
    const char* mode;
    const char* description;
    std::int32_t kind;
    LinkFraming framing;
    std::vector<std::string> fastStream;  // for the latency run
    std::vector<std::string> stream50Hz;  // for the CPU run
};

const LinkKindInfo kLinks[] = {
    {"tilde",
     "tilde",
     "USB Serial Port",
     TildeSerial,
     LinkFraming::Tilde,
     {"--rate", "100", "--cadence", "60"},
     {"--rate", "50", "--cadence", "60"}},
    // One counter message per eighth of a revolution: 300 rpm is 40 a second,
    // 375 rpm the 50 a second of the other links.
    {"0xA0",
     "command",
     "Prolific USB-to-Serial Comm Port",
     CommandSerial,
     LinkFraming::Command,
     {"--cadence", "300", "--cadence-rate", "10", "--handshake", "0"},
     {"--cadence", "375", "--cadence-rate", "0.5", "--handshake", "0"}},
    {"wireless",
     "ble",
     "Bluegiga Bluetooth Low Energy",
     BleDongle,
     LinkFraming::Bgapi,
     {"--bike", "rate=100"},
     {"--bike", "rate=50"}},
};

float hostTime() {
    static const auto start = steady_clock::now();
    return duration<float>(steady_clock::now() - start).count();
}

constexpr auto kHostPoll = microseconds(50);

// The bench's own threads sleep with the least timer slack, so that the host
// polls every 50 us and not up to 50 us later; the library's reader gets the
// system's default, as in a game (a thread inherits its creator's slack).
unsigned long defaultTimerSlack = 50000;

void connect(const PluginLibrary& lib, BikeState& s, std::vector<pid_t>& readerThreads) {
    const std::vector<pid_t> before = kxbench::threadIds();
    prctl(PR_SET_TIMERSLACK, defaultTimerSlack, 0, 0, 0);
    lib.init();
    lib.connectBike(&s, nullptr, 1, 1, 1);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    readerThreads = kxbench::newThreads(before, kxbench::threadIds());
}

// Polls KXUpdateBike until `count` records came, or `limit` passed.
bool rideRecords(const PluginLibrary& lib, BikeState& s, int count, seconds limit) {
    const auto end = steady_clock::now() + limit;
    int seen = 0;
    while (seen < count) {
        if (steady_clock::now() > end) return false;
        if (lib.updateBike(&s, hostTime()) && s.connected) ++seen;
        std::this_thread::sleep_for(microseconds(500));
    }
    return true;
}

// kxsim playing `link` through the record relay, the library connected to it
// and riding (`warmRecords` taken); `ok` once all of that worked. A ride that
// failed part-way has closed the bike again.
struct RelayedRide {
    RelayedRide(const PluginLibrary& lib, const LinkKindInfo& link, const std::vector<std::string>& stream,
                int warmRecords, bool numberRecords)
        : relay(link.framing, numberRecords) {
        if (!relay.ok()) return;
        std::vector<std::string> args = {link.mode, "--device", relay.devicePath()};
        args.insert(args.end(), stream.begin(), stream.end());
        sim.emplace(args, SimulatorProcess::Options{"", false, milliseconds(10000)});
        if (!sim->started()) return;
        const std::string ports = "COM7," + relay.hostPath() + "," + link.description;
        setenv("KX_PORTS", ports.c_str(), 1);
        connect(lib, s, reader);
        if (s.linkKind != link.kind || !rideRecords(lib, s, warmRecords, seconds(60))) {
            lib.closeBike();
            return;
        }
        ok = true;
    }

    kxbench::RecordRelay relay;
    std::optional<SimulatorProcess> sim;
    BikeState s{};
    std::vector<pid_t> reader;
    bool ok = false;
};

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
};

Percentiles percentiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 99 / 100], values.back()};
}

struct Latency {
    bool ok = false;
    Percentiles millis;
    Percentiles floor;  // a bare pty's wake-ups, measured at the same time
    bool hasFloor = false;
    std::uint64_t lost = 0;  // written to the port but never returned
    double readsPerRecord = 0, wakesPerRecord = 0;
};

Latency measureLatency(const PluginLibrary& lib, const LinkKindInfo& link, std::size_t records) {
    Latency result;
    RelayedRide ride(lib, link, link.fastStream, 50, true);
    if (!ride.ok) return result;
    kxbench::RecordRelay& relay = ride.relay;
    BikeState& s = ride.s;
    const std::vector<pid_t>& reader = ride.reader;

    // Records can come in bursts (the 0xA0 bike sends its cadence right
    // after a counter step). Wait for a moment when everything written has
    // been returned; from there on each record returned is the next written.
    const auto quiet = milliseconds(3);
    auto lastReturned = steady_clock::now();
    for (const auto limit = steady_clock::now() + seconds(30);;) {
        if (steady_clock::now() > limit) {
            lib.closeBike();
            return result;
        }
        if (lib.updateBike(&s, hostTime())) lastReturned = steady_clock::now();
        const std::uint64_t written = relay.recordsWritten();
        const std::int64_t sinceWritten = kxbench::monotonicNanos() - relay.stamp(written - 1);
        if (steady_clock::now() - lastReturned > quiet &&
            sinceWritten > duration_cast<nanoseconds>(quiet).count())
            break;
        std::this_thread::sleep_for(kHostPoll);
    }
    std::uint64_t next = relay.recordsWritten();
    const ThreadUsage start = kxbench::threadUsage(reader);
    // The floor under these figures, under the machine's load of the moment.
    std::vector<double> floorMillis;
    std::thread floorProbe([&] { floorMillis = kxbench::ptyWakeLatencies(records); });

    std::vector<double> millis;
    millis.reserve(records);
    auto tick = steady_clock::now();
    const auto end = tick + seconds(120) + milliseconds(records * 30);
    while (millis.size() < records && steady_clock::now() < end) {
        if (lib.updateBike(&s, hostTime())) {
            // The newest record the call shows, told by its number; records
            // taken with it in the same call are not counted again.
            const std::int64_t now = kxbench::monotonicNanos();
            const std::uint64_t written = relay.recordsWritten();
            const std::uint64_t range = relay.recordNumberRange();
            if (written == 0) break;
            const std::uint64_t last = written - 1;
            const std::uint64_t back =
                (last % range + range - static_cast<std::uint64_t>(s.crankCount) % range) % range;
            if (back > last) break;  // a number never written: a miscount
            const std::uint64_t shown = last - back;
            if (shown >= next) {
                millis.push_back(static_cast<double>(now - relay.stamp(shown)) / 1e6);
                next = shown + 1;
            }
        }
        tick += kHostPoll;
        std::this_thread::sleep_until(tick);
    }
    const ThreadUsage used = kxbench::threadUsage(reader) - start;
    const std::uint64_t written = relay.recordsWritten();
    lib.closeBike();
    floorProbe.join();
    if (millis.size() < records) return result;
    result.ok = true;
    result.millis = percentiles(millis);
    result.hasFloor = !floorMillis.empty();
    if (result.hasFloor) result.floor = percentiles(floorMillis);
    result.lost = written > next + 1 ? written - next - 1 : 0;  // one may still be on its way
    result.readsPerRecord = static_cast<double>(used.reads) / static_cast<double>(millis.size());
    result.wakesPerRecord = static_cast<double>(used.wakes) / static_cast<double>(millis.size());
    return result;
}

// ---- the age of what the host sees ----

// The link's bike at `rate` records a second.
std::vector<std::string> streamAt(const LinkKindInfo& link, int rate) {
    if (link.kind == TildeSerial) return {"--rate", std::to_string(rate), "--cadence", "60"};
    // One counter message per eighth of a revolution: 7.5 rpm per record a second.
    if (link.kind == CommandSerial)
        return {"--cadence", std::to_string(rate * 7.5), "--cadence-rate", "0.5", "--handshake", "0"};
    return {"--bike", "rate=" + std::to_string(rate)};
}

struct Age {
    bool ok = false;
    Percentiles atPickup;  // ms, at each call that took records
    Percentiles shown;     // ms, at every call
    double boundMs = 0;    // one record interval plus one frame
};

Age measureAge(const PluginLibrary& lib, const LinkKindInfo& link, int fps, int rate, double secs) {
    Age result;
    result.boundMs = 1000.0 / rate + 1000.0 / fps;
    RelayedRide ride(lib, link, streamAt(link, rate), 20, true);
    if (!ride.ok) return result;
    kxbench::RecordRelay& relay = ride.relay;
    BikeState& s = ride.s;
    const std::uint64_t range = relay.recordNumberRange();
    // The newest record written whose number the counter shows.
    const auto ageOfShown = [&](std::int64_t now) {
        const std::uint64_t written = relay.recordsWritten();
        if (written == 0) return -1.0;
        const std::uint64_t last = written - 1;
        const std::uint64_t shown = static_cast<std::uint64_t>(s.crankCount) % range;
        const std::uint64_t back = (last % range + range - shown) % range;
        if (back > last) return -1.0;
        return static_cast<double>(now - relay.stamp(last - back)) / 1e6;
    };
    std::vector<double> atPickup, shown;
    const auto period = duration_cast<steady_clock::duration>(duration<double>(1.0 / fps));
    auto tick = steady_clock::now();
    const auto end = tick + duration_cast<steady_clock::duration>(duration<double>(secs));
    while (steady_clock::now() < end) {
        const bool took = lib.updateBike(&s, hostTime()) != 0;
        const double age = ageOfShown(kxbench::monotonicNanos());
        if (age >= 0) {
            shown.push_back(age);
            if (took) atPickup.push_back(age);
        }
        tick += period;
        std::this_thread::sleep_until(tick);
    }
    lib.closeBike();
    if (atPickup.empty() || shown.empty()) return result;
    result.ok = true;
    result.atPickup = percentiles(atPickup);
    result.shown = percentiles(shown);
    return result;
}

struct ReaderLoad {
    bool ok = false;
    double cpuPercent = 0;  // of one core
    double wakesPerSecond = 0;
};

// The reader's load while a 90 Hz host loop runs for `secs`.
ReaderLoad readerLoad(const PluginLibrary& lib, BikeState& s, const std::vector<pid_t>& reader, double secs) {
    const ThreadUsage start = kxbench::threadUsage(reader);
    const auto begin = steady_clock::now();
    const auto end = begin + duration_cast<steady_clock::duration>(duration<double>(secs));
    auto tick = begin;
    while (steady_clock::now() < end) {
        lib.updateBike(&s, hostTime());
        tick += microseconds(11111);
        std::this_thread::sleep_until(tick);
    }
    const double elapsed = duration<double>(steady_clock::now() - begin).count();
    const ThreadUsage used = kxbench::threadUsage(reader) - start;
    return ReaderLoad{true, static_cast<double>(used.cpuNanos) / 1e9 / elapsed * 100.0,
                      static_cast<double>(used.wakes) / elapsed};
}

// The states measured on each link, in the order measureLoads returns them.
std::vector<std::string> stateNames(const LinkKindInfo& link) {
    std::vector<std::string> names = {std::string("riding ") + link.name + " (50 Hz)",
                                      std::string("silent ") + link.name + " bike, port open"};
    if (link.kind == TildeSerial) {
        names.push_back("background (port released)");
        names.push_back("no port open");
    }
    return names;
}

std::vector<ReaderLoad> measureLoads(const PluginLibrary& lib, const LinkKindInfo& link, double secs) {
    std::vector<ReaderLoad> loads(stateNames(link).size());
    RelayedRide ride(lib, link, link.stream50Hz, 20, false);
    if (!ride.ok) return loads;
    kxbench::RecordRelay& relay = ride.relay;
    BikeState& s = ride.s;
    const std::vector<pid_t>& reader = ride.reader;
    loads[0] = readerLoad(lib, s, reader, secs);
    relay.setForwarding(false);
    std::this_thread::sleep_for(milliseconds(200));
    loads[1] = readerLoad(lib, s, reader, secs);
    if (link.kind == TildeSerial) {
        lib.setBackground(1);
        std::this_thread::sleep_for(milliseconds(200));
        loads[2] = readerLoad(lib, s, reader, secs);
        setenv("KX_PORTS", "", 1);  // the resume's discovery finds nothing
        lib.setBackground(0);
        std::this_thread::sleep_for(milliseconds(200));
        loads[3] = readerLoad(lib, s, reader, secs);
    }
    lib.closeBike();
    return loads;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int usage() {
    std::fprintf(stderr,
                 "usage: kx_ride_bench [--records N] [--seconds S] [--age-seconds A] [--age-only | --no-age] "
                 "LIBRARY...\n");
    return 2;
}

struct LibraryFigures {
    std::string name;
    std::vector<Latency> latency;               // per link
    std::vector<std::vector<ReaderLoad>> load;  // per link, per state
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t records = 2000;
    double secs = 5.0;
    double ageSecs = 4.0;
    bool ageOnly = false;
    bool noAge = false;
    std::vector<std::string> libraries;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--records" && i + 1 < argc)
            records = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--seconds" && i + 1 < argc)
            secs = std::atof(argv[++i]);
        else if (arg == "--age-seconds" && i + 1 < argc)
            ageSecs = std::atof(argv[++i]);
        else if (arg == "--age-only")
            ageOnly = true;
        else if (arg == "--no-age")
            noAge = true;
        else if (arg.rfind("--", 0) == 0)
            return usage();
        else
            libraries.push_back(arg);
    }
    if (libraries.empty() || records == 0 || secs <= 0 || ageSecs <= 0 || (ageOnly && noAge)) return usage();

    // The report keeps the real standard output; the libraries' diagnostics go nowhere.
    std::fflush(stdout);
    report = fdopen(dup(STDOUT_FILENO), "w");
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    setvbuf(report, nullptr, _IOLBF, 0);

    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (slack > 0) defaultTimerSlack = static_cast<unsigned long>(slack);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    bool allOk = true;
    // The age runs: 45 and 144 fps against 50 records a second on every
    // link, and the sweep of record rates on the tilde link.
    struct AgeCase {
        std::size_t link;
        int fps, rate;
    };
    std::vector<AgeCase> ageCases;
    for (std::size_t l = 0; l < std::size(kLinks); ++l)
        for (const int fps : {45, 144}) ageCases.push_back({l, fps, 50});
    for (const int fps : {20, 45, 144})
        for (const int rate : {10, 25, 100}) ageCases.push_back({0, fps, rate});
    if (noAge) ageCases.clear();
    if (!ageCases.empty())
        std::fprintf(
            report,
            "age of what the host sees, ms (%g s each): at each call that took records (the newest record "
            "it shows),\nand at every call; the bound is one record interval plus one frame:\n",
            ageSecs);
    if (!ageCases.empty())
        std::fprintf(report, "  %-9s %-26s %4s %5s   %8s %8s %8s   %8s %8s %8s   %7s\n", "link", "library",
                     "fps", "rec/s", "pick p50", "p99", "max", "seen p50", "p99", "max", "bound");
    for (const std::string& path : ageCases.empty() ? std::vector<std::string>{} : libraries) {
        PluginLibrary lib{};
        std::string error;
        if (!lib.load(path, error)) {
            std::fprintf(stderr, "kx_ride_bench: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        for (const AgeCase& c : ageCases) {
            const Age a = measureAge(lib, kLinks[c.link], c.fps, c.rate, ageSecs);
            if (!a.ok) {
                std::fprintf(report, "  %-9s %-26s %4d %5d   failed (no ride)\n", kLinks[c.link].name,
                             baseName(path).c_str(), c.fps, c.rate);
                allOk = false;
                continue;
            }
            std::fprintf(report, "  %-9s %-26s %4d %5d   %8.2f %8.2f %8.2f   %8.2f %8.2f %8.2f   %7.2f%s\n",
                         kLinks[c.link].name, baseName(path).c_str(), c.fps, c.rate, a.atPickup.p50,
                         a.atPickup.p99, a.atPickup.max, a.shown.p50, a.shown.p99, a.shown.max, a.boundMs,
                         a.shown.p99 <= a.boundMs ? "" : "  over");
        }
    }
    if (ageOnly) return allOk ? 0 : 1;
    if (!ageCases.empty()) std::fprintf(report, "\n");

    std::vector<LibraryFigures> figures;
    for (const std::string& path : libraries) {
        PluginLibrary lib{};
        std::string error;
        if (!lib.load(path, error)) {
            std::fprintf(stderr, "kx_ride_bench: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        LibraryFigures f{baseName(path), {}, {}};
        for (const LinkKindInfo& link : kLinks) f.latency.push_back(measureLatency(lib, link, records));
        for (const LinkKindInfo& link : kLinks) f.load.push_back(measureLoads(lib, link, secs));
        figures.push_back(std::move(f));
    }

    std::fprintf(
        report,
        "latency from the last byte written to KXUpdateBike returning it, ms (%zu records per link, "
        "host polling every 50 us);\nthe reader thread's read(2) calls and wake-ups per record; and, "
        "measured at the same time,\nthe floor: a byte written to a bare pty waking a thread blocked in "
        "poll(2):\n",
        records);
    std::fprintf(report, "  %-9s %-26s %7s %7s %7s %6s %7s %7s   %9s %9s\n", "link", "library", "p50", "p99",
                 "max", "lost", "reads", "wakes", "floor p50", "floor p99");
    for (std::size_t l = 0; l < std::size(kLinks); ++l) {
        for (const LibraryFigures& f : figures) {
            const Latency& r = f.latency[l];
            if (!r.ok) {
                std::fprintf(report, "  %-9s %-26s failed (no ride)\n", kLinks[l].name, f.name.c_str());
                allOk = false;
                continue;
            }
            std::fprintf(report, "  %-9s %-26s %7.3f %7.3f %7.3f %6llu %7.2f %7.2f", kLinks[l].name,
                         f.name.c_str(), r.millis.p50, r.millis.p99, r.millis.max,
                         static_cast<unsigned long long>(r.lost), r.readsPerRecord, r.wakesPerRecord);
            if (r.hasFloor)
                std::fprintf(report, "   %9.3f %9.3f\n", r.floor.p50, r.floor.p99);
            else
                std::fprintf(report, "   %9s %9s\n", "-", "-");
        }
    }

    std::fprintf(report,
                 "\nthe reader thread's CPU, %% of one core, and wake-ups per second (90 Hz host loop, %g s "
                 "each):\n  %-34s",
                 secs, "state");
    for (const LibraryFigures& f : figures) std::fprintf(report, " %26s", f.name.c_str());
    std::fprintf(report, "\n");
    for (std::size_t l = 0; l < std::size(kLinks); ++l) {
        const std::vector<std::string> names = stateNames(kLinks[l]);
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::fprintf(report, "  %-34s", names[i].c_str());
            for (const LibraryFigures& f : figures) {
                const ReaderLoad& r = f.load[l][i];
                if (!r.ok) {
                    std::fprintf(report, " %26s", "failed");
                    allOk = false;
                    continue;
                }
                std::fprintf(report, "       %7.3f %%  %7.1f /s", r.cpuPercent, r.wakesPerSecond);
            }
            std::fprintf(report, "\n");
        }
    }
    return allOk ? 0 : 1;
}
