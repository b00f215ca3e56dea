#pragma once
// Ride values in words and numbers, as the screen, the JSON and the CSV show them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "KXPlugin.h"

namespace kxmonitor {

// One crank revolution counts as this many speed units.
inline constexpr float kUnitsPerRevolution = 6.462f;

// A LinkKind value in words, e.g. "BLE dongle".
std::string linkKindName(std::int32_t linkKind);

// Crank revolutions per minute at a BikeState speed.
double cadenceRpm(float speed);

// A heading in radians as degrees in [0, 360).
double headingDegrees(float radians);

// The ten button bytes of a BikeState, button0 first.
std::array<bool, 10> buttonsOf(const BikeState& state);

// KX_PROFILE_* bits in words, e.g. "fitness machine, heart rate"; "none" for 0.
std::string profileNames(std::uint32_t profiles);

// A standard device's hardware type in words ("fitness machine" for 16); "" for the project's bikes.
std::string standardHardwareName(std::int32_t hardwareType);

// A FitnessData name: its bytes up to the first NUL and never past the buffer, with each
// control character and each byte of a malformed UTF-8 sequence shown as '?' (a device
// may cut its name inside a character), so the screen, JSON and CSV can take it as it is.
std::string deviceNameText(const char (&name)[32]);

// The system the monitor runs on, for advice that differs between them.
enum class HostSystem { Linux, Windows };
#if defined(_WIN32)
inline constexpr HostSystem kHostSystem = HostSystem::Windows;
#else
inline constexpr HostSystem kHostSystem = HostSystem::Linux;
#endif

// What to tell the user when discovery opened no bike port: what to check on
// `system`, and that KX_PORTS points the library at a simulator.
std::string noBikeMessage(std::int32_t linkKind, HostSystem system = kHostSystem);

// `text` with its control characters shown as escapes ("\r", "\x1b"), so
// that a line drawn on the screen cannot move the cursor or end early.
std::string visibleText(const std::string& text);

// The LFID record as 44 hexadecimal digits, or nullopt while none is present (byte 0 is 0).
std::optional<std::string> lfidText(const LfidRecord& lfid);

// "[#####-----]" with `width` cells filled to `fraction` (clamped to 0..1).
std::string progressBar(double fraction, int width);

// Seconds as "m:ss" (or "h:mm:ss"); negative or not finite: "--:--".
std::string clockText(double seconds);

// One line of ride data for a standard output that is no terminal, e.g.
// "t 12.0 s  Tilde serial  connected  speed 8.61  cadence 80.0 rpm  heart 0 bpm  buttons 0,5".
struct MonitorFrame;
std::string plainLine(const MonitorFrame& frame);

}  // namespace kxmonitor
