#include "screen_view.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "cadence_mean.h"
#include "ride_text.h"

namespace kxmonitor {

namespace {

constexpr const char* kHome = "\x1b[H";
constexpr const char* kEndOfLine = "\x1b[K\n";
constexpr const char* kClearBelow = "\x1b[J";
constexpr const char* kReverse = "\x1b[7m";
constexpr const char* kPlain = "\x1b[0m";

// `text` cut to `columns` visible columns: escape sequences take none, a
// UTF-8 character one. A cut inside a reverse span ends it.
std::string fitted(const std::string& text, int columns) {
    if (columns <= 0) return text;
    std::string out;
    int used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
            out.append(text, i, end - i + 1);
            i = end;
            continue;
        }
        if ((c & 0xc0) != 0x80) {
            if (used == columns) {
                out += kPlain;
                return out;
            }
            ++used;
        }
        out += text[i];
    }
    return out;
}

class Page {
public:
    // The last column stays free: writing it makes some terminals wrap.
    explicit Page(int width) : columns_(width > 1 ? width - 1 : 0) {}

    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        text_ += fitted(text, columns_);
        text_ += kEndOfLine;
    }
    // Room for a line's variable part after `used` columns of fixed text.
    std::size_t room(std::size_t used, std::size_t wanted) const {
        if (columns_ == 0) return wanted;
        return columns_ > static_cast<int>(used) ? std::min(wanted, static_cast<std::size_t>(columns_) - used)
                                                 : 0;
    }
    void raw(const std::string& text) { text_ += text; }
    std::string take() { return std::move(text_); }

private:
    int columns_;
    std::string text_;
};

// A reading and its unit, "--" for the number while the device reports it unknown (-1).
std::string reading(float value, const char* format, const char* unit) {
    char text[32];
    if (value == -1.0f)
        std::snprintf(text, sizeof text, "-- %s", unit);
    else
        std::snprintf(text, sizeof text, format, value, unit);
    return text;
}

// The two lines of a standard device: what it reports, and what it takes. The units name the
// readings, so that a device with a long name still fits 80 columns; its profiles come last.
void fitnessLines(Page& page, const MonitorFrame& f, const char* mark) {
    const FitnessData& d = f.fitness;
    if (!f.fitnessConnected) {
        page.line("Device     none connected (accepting %s)", profileNames(f.acceptedProfiles).c_str());
    } else {
        const std::string name = deviceNameText(d.name);
        page.line("Device     %s   %s   %s   %s   %s   %s%s", name.empty() ? "-" : visibleText(name).c_str(),
                  reading(d.power, "%.0f %s", "W").c_str(), reading(d.cadence, "%.1f %s", "rpm").c_str(),
                  reading(d.deviceSpeed, "%.1f %s", "km/h").c_str(),
                  reading(d.distance, "%.0f %s", "m").c_str(), profileNames(d.profiles).c_str(), mark);
    }
    char sent[64] = "nothing";
    if (f.sentGrade && f.sentTargetPower)
        std::snprintf(sent, sizeof sent, "grade %+.1f %%, target power %.0f W", *f.sentGrade + 0.0f,
                      *f.sentTargetPower);
    else if (f.sentGrade)
        std::snprintf(sent, sizeof sent, "grade %+.1f %%", *f.sentGrade + 0.0f);
    else if (f.sentTargetPower)
        std::snprintf(sent, sizeof sent, "target power %.0f W", *f.sentTargetPower);
    const char* takes = !f.fitnessConnected ? "-"
                        : d.controllable    ? "takes resistance, target power, grade"
                                            : "takes nothing (a sensor: it only reports)";
    char level[32] = "level --";
    if (d.resistanceLevel != -1.0f) std::snprintf(level, sizeof level, "level %.0f", d.resistanceLevel);
    page.line("Control    %s   %s   sent %s", takes, level, sent);
}

}  // namespace

std::string renderScreen(const MonitorFrame& f, const ScreenContext& context) {
    const BikeState& b = f.bike;
    const MotionOutput& m = f.motion;
    // Values that no record has refreshed for a second are marked on every line that shows them.
    const char* mark = f.stale ? "  [stale]" : "";
    Page page(context.width);
    page.raw(kHome);
    const bool standardDevices = f.acceptedProfiles != 0 || f.fitnessConnected;
    const char* keys = !context.keysSteer ? "Ctrl-C quits"
                       : standardDevices
                           ? "keys: left/right lean, space upright, g/G grade, p/P power, q quit"
                           : "keys: left/right lean, space upright, q quit";
    page.line("kxmonitor   t %.1f s   %.0f Hz   %s", f.time, context.frameRate, keys);
    if (!context.note.empty()) page.line("Note       %s", visibleText(context.note).c_str());
    page.line("Link       %-32s %s",
              (linkKindName(b.linkKind) + " (" + std::to_string(b.linkKind) + ")").c_str(),
              b.connected ? "CONNECTED" : "not connected");
    const std::string standard = standardHardwareName(b.hardwareType);
    page.line("Bike       %-14s hardware type %d%s   firmware %d",
              f.identity.empty() ? "-" : f.identity.c_str(), b.hardwareType,
              standard.empty() ? "" : (" (" + standard + ")").c_str(), b.firmwareVersion);
    if (!f.recordAge) {
        page.line("Record     %sno record yet%s", kReverse, kPlain);
    } else if (f.stale) {
        page.line("Record     %sSTALE: no record for %.1f s, the values below are frozen%s", kReverse,
                  *f.recordAge, kPlain);
    } else {
        page.line("Record     %.3f s ago", *f.recordAge);
    }
    // Each value says what a newcomer would otherwise wonder about: the unit,
    // why a reading steps, why the heart rate starts low.
    page.line("Speed      %8.2f units/s (6.462 units: one crank turn)   crank %d%s", b.speed, b.crankCount,
              mark);
    page.line("Cadence    %8.1f rpm, mean of %.0f s (%.1f now; readings step by the counter's 1/8 turn)%s",
              f.cadenceMean, CadenceMean::kWindowSeconds, cadenceRpm(b.speed), mark);
    if (f.fitness.strapConnected) {
        const std::string strap = deviceNameText(f.fitness.strapName);
        page.line("Heart      %8.1f bpm from the strap %s%s", b.heartRate,
                  strap.empty() ? "-" : visibleText(strap).c_str(), mark);
    } else if (b.heartRate > 0.0f)
        page.line("Heart      %8.1f bpm, smoothed: climbs from 0 over the first 20 or so beats%s",
                  b.heartRate, mark);
    else
        page.line("Heart      %8.1f bpm (0: no beat for 2 s, or no heart sensor)%s", b.heartRate, mark);
    std::string buttons;
    const auto pressed = buttonsOf(b);
    for (int i = 0; i < 10; ++i) {
        buttons += pressed[i] ? kReverse : "";
        buttons += static_cast<char>('0' + i);
        buttons += pressed[i] ? kPlain : "";
        buttons += ' ';
    }
    page.line("Buttons    %s%s", buttons.c_str(), mark);
    const auto lfid = lfidText(f.lfid);
    // The device's two lines take the room of the LFID's and of the gap above the status, so
    // the page still fits 24 lines.
    if (standardDevices) {
        page.line("Voltage    %8.3f V   analog %d   LFID %s%s", b.voltage, b.analogInput,
                  lfid ? lfid->c_str() : "none", mark);
        fitnessLines(page, f, mark);
    } else {
        page.line("Voltage    %8.3f V   analog %d%s", b.voltage, b.analogInput, mark);
        page.line("LFID       %s", lfid ? lfid->c_str() : "none");
    }
    page.line("Motion     heading %6.1f deg   speed %6.2f   pitch %6.1f deg   roll %6.1f deg   lean %+.2f",
              headingDegrees(m.heading), m.speed + 0.0f, m.pitchDegrees + 0.0f, m.rollDegrees + 0.0f, f.lean);
    switch (f.update.phase()) {
        case UpdateEstimate::Phase::Running: {
            const auto left = f.update.secondsLeft();
            page.line("Update     %s %5.1f%%   %s left", progressBar(f.update.progress(), 30).c_str(),
                      f.update.progress() * 100.0, left ? clockText(*left).c_str() : "--:--");
            break;
        }
        case UpdateEstimate::Phase::Done:
            page.line("Update     %s 100.0%%   done, the bike restarts", progressBar(1.0, 30).c_str());
            break;
        case UpdateEstimate::Phase::Failed:
            page.line("Update     FAILED: the bike refused the image");
            break;
        default:
            page.line("Update     none");
            break;
    }
    if (context.history) {
        const struct {
            const char* label;
            RideHistory::Series series;
            const char* format;
        } rows[] = {{"Speed", RideHistory::Speed, "%5.1f"},
                    {"Cadence", RideHistory::Cadence, "%5.0f"},
                    {"Heart", RideHistory::HeartRate, "%5.0f"}};
        // "Cadence 30s |" before the line, "| max 123.4" after it.
        const std::size_t width = page.room(13 + 11, RideHistory::kSamples);
        for (const auto& row : rows) {
            char peak[16];
            std::snprintf(peak, sizeof peak, row.format, context.history->peak(row.series, width));
            page.line("%-7s 30s |%s| max %s", row.label,
                      context.history->sparkline(row.series, width).c_str(), peak);
        }
    }
    if (!standardDevices) page.line("%s", "");
    page.line("Status     %s", visibleText(f.status).c_str());
    if (context.diagnostics && !context.diagnostics->empty()) {
        page.line("Library diagnostics (latest last):");
        const std::size_t skip = context.diagnostics->size() > kScreenDiagnostics
                                     ? context.diagnostics->size() - kScreenDiagnostics
                                     : 0;
        for (std::size_t i = skip; i < context.diagnostics->size(); ++i)
            page.line("  %s", visibleText((*context.diagnostics)[i]).c_str());
    }
    page.raw(kClearBelow);
    return page.take();
}

}  // namespace kxmonitor
