// kx_ride_bench: what a ride costs the game, for each build of the library
// named on the command line (normally libKXPlugin.so and the bench-only
// libKXPluginSpinning.so, so that the two readers show side by side).
//
//   kx_ride_bench [--records N] [--seconds S] LIBRARY...
//
// For each link kind, with kxsim playing the bike on a pseudo-terminal:
// - latency: from the moment the last byte of a sensor record is written to
//   the library's port to the moment KXUpdateBike, polled every 0.25 ms,
//   returns it; p50, p99 and max over N records (default 2000) after a
//   warm-up. A relay between simulator and library stamps each record's end.
// - CPU time of the whole process, as a share of one core, while riding a
//   50 Hz stream with a 90 Hz host loop; and, on the tilde link, while the
//   game is in the background (port released) and while no port is open,
//   the host loop still running. S seconds each (default 5).
// Figures go to standard output; the library's own diagnostics are dropped.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "bench/ride/plugin_library.h"
#include "bench/ride/record_relay.h"
#include "tests/integration/support/simulator_process.h"

using namespace std::chrono;
using kxbench::LinkFraming;
using kxbench::PluginLibrary;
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

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

float hostTime() {
    static const auto start = steady_clock::now();
    return duration<float>(steady_clock::now() - start).count();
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

struct Latency {
    bool ok = false;
    std::size_t records = 0;
    double p50 = 0, p99 = 0, max = 0;  // milliseconds
    std::uint64_t lost = 0;            // written to the port but never returned
};

Latency measureLatency(const PluginLibrary& lib, const LinkKindInfo& link, std::size_t records) {
    Latency result;
    kxbench::RecordRelay relay(link.framing);
    if (!relay.ok()) return result;
    std::vector<std::string> args = {link.mode, "--device", relay.devicePath()};
    args.insert(args.end(), link.fastStream.begin(), link.fastStream.end());
    SimulatorProcess sim(args, SimulatorProcess::Options{"", false, milliseconds(10000)});
    if (!sim.started()) return result;
    const std::string ports = "COM7," + relay.hostPath() + "," + link.description;
    setenv("KX_PORTS", ports.c_str(), 1);

    BikeState s{};
    lib.init();
    lib.connectBike(&s, nullptr, 1, 1, 1);
    if (s.linkKind != link.kind || !rideRecords(lib, s, 50, seconds(60))) {
        lib.closeBike();
        return result;
    }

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
        std::this_thread::sleep_for(microseconds(250));
    }
    std::uint64_t next = relay.recordsWritten();

    std::vector<double> millis;
    millis.reserve(records);
    auto tick = steady_clock::now();
    const auto end = tick + seconds(120) + milliseconds(records * 30);
    while (millis.size() < records && steady_clock::now() < end) {
        if (lib.updateBike(&s, hostTime())) {
            const std::int64_t now = kxbench::monotonicNanos();
            if (next >= relay.recordsWritten()) break;  // returned a record never written: a miscount
            millis.push_back(static_cast<double>(now - relay.stamp(next)) / 1e6);
            ++next;
        }
        tick += microseconds(250);
        std::this_thread::sleep_until(tick);
    }
    const std::uint64_t written = relay.recordsWritten();
    lib.closeBike();
    if (millis.size() < records) return result;
    std::sort(millis.begin(), millis.end());
    result.ok = true;
    result.records = millis.size();
    result.p50 = millis[millis.size() / 2];
    result.p99 = millis[millis.size() * 99 / 100];
    result.max = millis.back();
    result.lost = written > next + 1 ? written - next - 1 : 0;  // one may still be on its way
    return result;
}

// Share of one core used while a 90 Hz host loop runs for `secs`.
double cpuShare(const PluginLibrary& lib, BikeState& s, double secs) {
    const double start = cpuSeconds();
    const auto begin = steady_clock::now();
    const auto end = begin + duration_cast<steady_clock::duration>(duration<double>(secs));
    auto tick = begin;
    while (steady_clock::now() < end) {
        lib.updateBike(&s, hostTime());
        tick += microseconds(11111);
        std::this_thread::sleep_until(tick);
    }
    const double elapsed = duration<double>(steady_clock::now() - begin).count();
    return (cpuSeconds() - start) / elapsed * 100.0;
}

struct CpuFigures {
    bool ok = false;
    double riding = 0, background = -1, noPort = -1;
};

CpuFigures measureCpu(const PluginLibrary& lib, const LinkKindInfo& link, double secs, bool idleStates) {
    CpuFigures result;
    std::vector<std::string> args = {link.mode};
    args.insert(args.end(), link.stream50Hz.begin(), link.stream50Hz.end());
    SimulatorProcess sim(args);  // points KX_PORTS at it
    if (!sim.started()) return result;
    BikeState s{};
    lib.init();
    lib.connectBike(&s, nullptr, 1, 1, 1);
    if (s.linkKind != link.kind || !rideRecords(lib, s, 20, seconds(60))) {
        lib.closeBike();
        return result;
    }
    result.riding = cpuShare(lib, s, secs);
    if (idleStates) {
        lib.setBackground(1);
        std::this_thread::sleep_for(milliseconds(200));
        result.background = cpuShare(lib, s, secs);
        setenv("KX_PORTS", "", 1);  // the resume's discovery finds nothing
        lib.setBackground(0);
        std::this_thread::sleep_for(milliseconds(200));
        result.noPort = cpuShare(lib, s, secs);
    }
    lib.closeBike();
    result.ok = true;
    return result;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int usage() {
    std::fprintf(stderr, "usage: kx_ride_bench [--records N] [--seconds S] LIBRARY...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t records = 2000;
    double secs = 5.0;
    std::vector<std::string> libraries;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--records" && i + 1 < argc)
            records = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--seconds" && i + 1 < argc)
            secs = std::atof(argv[++i]);
        else if (arg.rfind("--", 0) == 0)
            return usage();
        else
            libraries.push_back(arg);
    }
    if (libraries.empty() || records == 0 || secs <= 0) return usage();

    // The report keeps the real standard output; the libraries' diagnostics go nowhere.
    std::fflush(stdout);
    report = fdopen(dup(STDOUT_FILENO), "w");
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    setvbuf(report, nullptr, _IOLBF, 0);

    bool allOk = true;
    for (const std::string& path : libraries) {
        PluginLibrary lib{};
        std::string error;
        if (!lib.load(path, error)) {
            std::fprintf(stderr, "kx_ride_bench: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        std::fprintf(report, "\n%s\n", baseName(path).c_str());
        std::fprintf(report, "  latency, last byte written to KXUpdateBike returning it (ms), %zu records:\n",
                     records);
        for (const LinkKindInfo& link : kLinks) {
            const Latency l = measureLatency(lib, link, records);
            if (!l.ok) {
                std::fprintf(report, "    %-9s failed (no ride)\n", link.name);
                allOk = false;
                continue;
            }
            std::fprintf(report, "    %-9s p50 %6.3f   p99 %6.3f   max %6.3f   lost %llu\n", link.name, l.p50,
                         l.p99, l.max, static_cast<unsigned long long>(l.lost));
        }
        std::fprintf(report, "  CPU of the whole process, %% of one core (90 Hz host loop, %.0f s each):\n",
                     secs);
        for (const LinkKindInfo& link : kLinks) {
            const bool idleStates = link.kind == TildeSerial;
            const CpuFigures c = measureCpu(lib, link, secs, idleStates);
            if (!c.ok) {
                std::fprintf(report, "    %-9s failed (no ride)\n", link.name);
                allOk = false;
                continue;
            }
            const std::string riding = std::string("riding ") + link.name + " (50 Hz)";
            std::fprintf(report, "    %-28s %7.2f %%\n", riding.c_str(), c.riding);
            if (idleStates) {
                std::fprintf(report, "    %-28s %7.2f %%\n", "background (port released)", c.background);
                std::fprintf(report, "    %-28s %7.2f %%\n", "no port open", c.noPort);
            }
        }
    }
    return allOk ? 0 : 1;
}
