#pragma once
// The monitor's command line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KXPlugin.h"

namespace kxmonitor {

struct MonitorOptions {
    std::string libraryPath;                // empty: the library next to the program
    std::optional<BikeAddress> wantedBike;  // nullopt: any bike
    bool acceptServiceA = true;
    bool acceptServiceB = true;
    bool acceptServiceC = true;
    double frameRate = 90.0;           // KXUpdateBike / KXUpdateMotion calls per second
    std::optional<float> lean;         // fixed lean; nullopt: the arrow keys steer
    bool json = false;                 // one JSON object per update on standard output
    std::string recordPath;            // CSV of every frame; empty: none
    std::optional<double> duration;    // seconds; nullopt: until Ctrl-C
    std::optional<int> resistance;     // sent once the bike is connected
    std::optional<bool> headset;       // sent once the bike is connected
    std::string reprogramPath;         // firmware image to send once the bike is connected
    std::uint32_t acceptProfiles = 0;  // KX_PROFILE_* bits for KXAcceptDevices; 0: the project's bikes only
    std::optional<float> grade;        // %, sent once the bike is connected (the keys change it)
    std::optional<float> targetPower;  // W, sent once the bike is connected (the keys change it)
    std::string capturePath;           // KX_CAPTURE for the library: the ride's bytes go there; empty: none
    std::string note;  // a line of the caller's on the screen (scripts/demo: the simulator's log)
};

// What parsing produced: options to run with, or an exit code and a text for
// the user (help, version or an error), to print on `toStderr ? stderr : stdout`.
struct ParsedCommandLine {
    std::optional<MonitorOptions> options;
    int exitCode = 0;
    std::string message;
    bool toStderr = false;
};

ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

// Twelve hexadecimal digits, b0 first (the form the monitor shows a bike's
// identity in), optionally grouped with ':' or '-'.
std::optional<BikeAddress> parseBikeAddress(std::string_view text);

// A comma-separated list of profile names (ftms, power, csc, hr) as KX_PROFILE_* bits;
// nullopt for an empty list or an unknown name.
std::optional<std::uint32_t> parseProfiles(std::string_view text);

// Bounds of --grade and --target-power, which the keys keep to as well.
inline constexpr float kMaxGrade = 25.0f;
inline constexpr float kMaxTargetPower = 2000.0f;

// Exit codes besides 0 (a bike connected) and 1 (no bike connected in --duration).
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLibrary = 3;

}  // namespace kxmonitor
