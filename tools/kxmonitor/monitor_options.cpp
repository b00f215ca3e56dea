#include "monitor_options.h"

#include <CLI/CLI.hpp>
#include <sstream>

namespace kxmonitor {

std::optional<BikeAddress> parseBikeAddress(std::string_view text) {
    BikeAddress address{};
    int digits = 0;
    bool afterSeparator = false;
    for (const char c : text) {
        if (c == ':' || c == '-') {
            // Only between two byte pairs.
            if (afterSeparator || digits % 2 != 0 || digits == 0 || digits == 12) return std::nullopt;
            afterSeparator = true;
            continue;
        }
        afterSeparator = false;
        int value;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            value = (c | 0x20) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        if (digits == 12) return std::nullopt;
        address.bytes[digits / 2] = static_cast<std::uint8_t>(address.bytes[digits / 2] << 4 | value);
        ++digits;
    }
    if (digits != 12 || afterSeparator) return std::nullopt;
    return address;
}

std::optional<std::uint32_t> parseProfiles(std::string_view text) {
    static constexpr struct {
        std::string_view name;
        std::uint32_t bit;
    } kNames[] = {{"ftms", KX_PROFILE_FITNESS_MACHINE},
                  {"power", KX_PROFILE_CYCLING_POWER},
                  {"csc", KX_PROFILE_SPEED_CADENCE},
                  {"hr", KX_PROFILE_HEART_RATE}};
    std::uint32_t profiles = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        std::uint32_t bit = 0;
        for (const auto& known : kNames)
            if (name == known.name) bit = known.bit;
        if (bit == 0) return std::nullopt;
        profiles |= bit;
        if (comma == std::string_view::npos) return profiles;
        text.remove_prefix(comma + 1);
    }
}

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
    CLI::App app{
        "kxmonitor: rides a bike through the KXPlugin library the way a game does, and shows what it "
        "delivers.\nKeys on the screen: left/right arrow lean, space upright, g/G grade up/down 0.5 %, p/P "
        "target power up/down 10 W, q quit.",
        "kxmonitor"};
    MonitorOptions options;
    std::string bike;
    std::string services = "abc";
    float lean = 0.0f;
    double duration = 0.0;
    int resistance = 0;
    std::string headset;
    std::string accept;
    float grade = 0.0f;
    float targetPower = 0.0f;

    app.add_option("--library", options.libraryPath,
                   "Path of the KXPlugin library (default: next to kxmonitor)");
    app.add_option("--bike", bike, "Wireless bike to connect to, 12 hex digits as shown in the monitor")
        ->check(CLI::Validator(
            [](std::string& text) {
                return parseBikeAddress(text) ? std::string{} : "expected 12 hexadecimal digits";
            },
            "ADDRESS"));
    app.add_option("--services", services, "Wireless bike services to accept, any of a, b, c (default abc)")
        ->check(CLI::Validator(
            [](std::string& text) {
                if (text.empty()) return std::string{"name at least one service: a, b or c"};
                for (char c : text)
                    if (c != 'a' && c != 'b' && c != 'c') return std::string{"only the letters a, b and c"};
                return std::string{};
            },
            "LETTERS"));
    app.add_option("--rate", options.frameRate, "Frames per second, 1 to 1000 (default 90)");
    app.add_option("--lean", lean, "Fixed lean of the rider, -1 to 1 (default: arrow keys)");
    app.add_flag("--json", options.json,
                 "One JSON object per update on standard output instead of the screen");
    app.add_option("--record", options.recordPath, "Write a CSV of time and every field to FILE");
    app.add_option("--duration", duration,
                   "Stop after S seconds; exit status 1 if no bike connected by then");
    app.add_option("--resistance", resistance, "Send resistance level N (0 to 25) once connected");
    app.add_option("--headset", headset, "Tell the bike whether the headset is worn, once connected")
        ->check(CLI::IsMember({"on", "off"}));
    app.add_option("--reprogram", options.reprogramPath, "Send the firmware image FILE to the wireless bike")
        ->check(CLI::ExistingFile);
    app.add_option("--accept", accept,
                   "Standard Bluetooth devices to accept beside the bikes, any of ftms, power, csc, hr "
                   "(e.g. ftms,hr; hr connects a strap beside the bike)")
        ->check(CLI::Validator(
            [](std::string& text) {
                return parseProfiles(text) ? std::string{} : "a comma-separated list of ftms, power, csc, hr";
            },
            "PROFILES"));
    // One mode or the other: a machine follows the newest of the two.
    CLI::Option* gradeOption =
        app.add_option("--grade", grade, "Send road grade G % (-25 to 25) to the machine once connected");
    app.add_option("--target-power", targetPower,
                   "Send target power W (0 to 2000, ERG mode) to the machine once connected")
        ->excludes(gradeOption);
    app.add_option("--capture", options.capturePath,
                   "Capture the connection's bytes to FILE (sets KX_CAPTURE; read them with kxsim dump)");
    app.add_option("--note", options.note, "A line of your own to show on the screen, e.g. where a log goes");

    ParsedCommandLine result;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = app.exit(e, out, err);
        result.exitCode = code == 0 ? 0 : kExitUsage;
        result.toStderr = code != 0;
        result.message = code == 0 ? out.str() : err.str();
        return result;
    }

    // Ranges are checked here, so that the message names the option and its
    // bounds in words.
    std::string rangeError;
    const auto between = [&](const char* name, double value, double low, double high) {
        if (!rangeError.empty() || !app.count(name) || (value >= low && value <= high)) return;
        std::ostringstream text;
        text << name << " must be between " << low << " and " << high;
        rangeError = text.str();
    };
    between("--rate", options.frameRate, 1.0, 1000.0);
    between("--lean", lean, -1.0, 1.0);
    between("--resistance", resistance, 0.0, 25.0);
    between("--grade", grade, -kMaxGrade, kMaxGrade);
    between("--target-power", targetPower, 0.0, kMaxTargetPower);
    if (rangeError.empty() && app.count("--duration") && !(duration > 0.0))
        rangeError = "--duration must be above 0";
    if (!rangeError.empty()) {
        result.exitCode = kExitUsage;
        result.toStderr = true;
        result.message = "kxmonitor: " + rangeError + "\nRun with --help for more information.\n";
        return result;
    }

    if (!bike.empty()) options.wantedBike = parseBikeAddress(bike);
    options.acceptServiceA = services.find('a') != std::string::npos;
    options.acceptServiceB = services.find('b') != std::string::npos;
    options.acceptServiceC = services.find('c') != std::string::npos;
    if (app.count("--lean")) options.lean = lean;
    if (app.count("--duration")) options.duration = duration;
    if (app.count("--resistance")) options.resistance = resistance;
    if (app.count("--headset")) options.headset = headset == "on";
    if (!accept.empty()) options.acceptProfiles = *parseProfiles(accept);
    if (app.count("--grade")) options.grade = grade;
    if (app.count("--target-power")) options.targetPower = targetPower;
    result.options = options;
    return result;
}

}  // namespace kxmonitor
