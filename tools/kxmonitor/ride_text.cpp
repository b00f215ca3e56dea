#include "ride_text.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "monitor_frame.h"

namespace kxmonitor {

std::string linkKindName(std::int32_t linkKind) {
    switch (linkKind) {
        case TildeSerial:
            return "wired bike, tilde frames";
        case BleDongle:
            return "BLE dongle";
        case CommandSerial:
            return "wired bike, 0xA0 commands";
        case NotFound:
            return "no bike port";
        case OtherBleAdapter:
            return "other BLE adapter, no dongle";
        default:
            return "unknown link kind " + std::to_string(linkKind);
    }
}

double cadenceRpm(float speed) { return static_cast<double>(speed) / kUnitsPerRevolution * 60.0; }

double headingDegrees(float radians) {
    double degrees = std::fmod(static_cast<double>(radians) * 180.0 / std::numbers::pi, 360.0);
    if (degrees < 0.0) degrees += 360.0;
    return degrees >= 360.0 ? 0.0 : degrees;
}

std::array<bool, 10> buttonsOf(const BikeState& s) {
    return {s.button0 != 0, s.button1 != 0, s.button2 != 0, s.button3 != 0, s.button4 != 0,
            s.button5 != 0, s.button6 != 0, s.button7 != 0, s.button8 != 0, s.button9 != 0};
}

std::string profileNames(std::uint32_t profiles) {
    static constexpr struct {
        std::uint32_t bit;
        const char* name;
    } kNames[] = {{KX_PROFILE_FITNESS_MACHINE, "fitness machine"},
                  {KX_PROFILE_CYCLING_POWER, "power"},
                  {KX_PROFILE_SPEED_CADENCE, "speed and cadence"},
                  {KX_PROFILE_HEART_RATE, "heart rate"}};
    std::string text;
    for (const auto& known : kNames) {
        if ((profiles & known.bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += known.name;
    }
    return text.empty() ? "none" : text;
}

std::string standardHardwareName(std::int32_t hardwareType) {
    switch (hardwareType) {
        case KXHardwareFitnessMachine:
            return "fitness machine";
        case KXHardwarePowerMeter:
            return "power meter";
        case KXHardwareSpeedCadence:
            return "speed and cadence sensor";
        default:
            return "";
    }
}

namespace {

// The length of the well-formed UTF-8 sequence at bytes[0..left), 0 if there is none
// (overlong forms, surrogates and code points past U+10FFFF are malformed).
std::size_t utf8Length(const unsigned char* bytes, std::size_t left) {
    const unsigned char lead = bytes[0];
    if (lead < 0x80) return 1;
    std::size_t size = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        size = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        size = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        size = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (size > left || bytes[1] < low || bytes[1] > high) return 0;
    for (std::size_t k = 2; k < size; ++k)
        if ((bytes[k] & 0xc0) != 0x80) return 0;
    return size;
}

}  // namespace

std::string deviceNameText(const char (&name)[32]) {
    std::size_t length = 0;
    while (length < sizeof name && name[length] != '\0') ++length;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    std::string text;
    for (std::size_t i = 0; i < length;) {
        const std::size_t size = utf8Length(bytes + i, length - i);
        if (size == 0 || bytes[i] < 0x20 || bytes[i] == 0x7f) {
            text += '?';
            ++i;
        } else {
            text.append(name + i, size);
            i += size;
        }
    }
    return text;
}

std::string noBikeMessage(std::int32_t linkKind, HostSystem system) {
    const std::string kind = "link kind " + std::to_string(linkKind) + ", " + linkKindName(linkKind);
    const char* simulator = system == HostSystem::Windows
                                ? "set KX_PORTS to a simulator's ports (kxsim.exe prints them)"
                                : "set KX_PORTS to a simulator's ports (kxsim prints them)";
    if (linkKind == OtherBleAdapter)
        return "No bike found (" + kind +
               "): a Bluetooth LE adapter is present, but not the bike's dongle. Plug in the dongle, or " +
               simulator + ". Trying again every second.";
    const char* check =
        system == HostSystem::Windows
            ? "Check that the bike's adapter is plugged in and listed in Device Manager under Ports (COM & "
              "LPT), "
              "and that no other program has it open"
            : "Check that the bike's adapter is plugged in and that you may open it (udev rules, see the "
              "integration guide)";
    return "No bike found (" + kind + "). " + check + ", or " + simulator + ". Trying again every second.";
}

std::string visibleText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        }
    }
    return out;
}

std::optional<std::string> lfidText(const LfidRecord& lfid) {
    if (lfid.bytes[0] == 0) return std::nullopt;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&lfid);
    std::string text;
    for (std::size_t i = 0; i < sizeof(LfidRecord); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string progressBar(double fraction, int width) {
    if (!(fraction > 0.0)) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    const int filled = static_cast<int>(std::lround(fraction * width));
    std::string bar(static_cast<std::size_t>(width) + 2, '-');
    bar.front() = '[';
    bar.back() = ']';
    for (int i = 0; i < filled; ++i) bar[static_cast<std::size_t>(i) + 1] = '#';
    return bar;
}

std::string clockText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) return "--:--";
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string plainLine(const MonitorFrame& f) {
    const BikeState& b = f.bike;
    char text[256];
    std::string buttons;
    const auto pressed = buttonsOf(b);
    for (int i = 0; i < 10; ++i)
        if (pressed[i]) {
            if (!buttons.empty()) buttons += ',';
            buttons += std::to_string(i);
        }
    std::snprintf(text, sizeof text,
                  "t %.1f s  %s  %s  speed %.2f  cadence %.1f rpm  heart %.0f bpm  buttons %s%s", f.time,
                  linkKindName(b.linkKind).c_str(), b.connected ? "connected" : "not connected", b.speed,
                  cadenceRpm(b.speed), b.heartRate, buttons.empty() ? "-" : buttons.c_str(),
                  f.stale ? "  [stale]" : "");
    std::string line = text;
    // A standard device's own readings after the ride's.
    if (f.fitnessConnected && f.fitness.power != -1.0f) {
        std::snprintf(text, sizeof text, "  power %.0f W", f.fitness.power);
        line += text;
    }
    return line;
}

}  // namespace kxmonitor
