#include "screen_view.h"

#include <cstdarg>
#include <cstdio>

#include "ride_text.h"

namespace kxmonitor {

namespace {

constexpr const char* kHome = "\x1b[H";
constexpr const char* kEndOfLine = "\x1b[K\n";
constexpr const char* kClearBelow = "\x1b[J";
constexpr const char* kReverse = "\x1b[7m";
constexpr const char* kPlain = "\x1b[0m";

class Page {
public:
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        text_ += text;
        text_ += kEndOfLine;
    }
    void raw(const std::string& text) { text_ += text; }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace

std::string renderScreen(const MonitorFrame& f, const ScreenContext& context) {
    const BikeState& b = f.bike;
    const MotionOutput& m = f.motion;
    // Values that no record has refreshed for a second are marked on every line that shows them.
    const char* mark = f.stale ? "  [stale]" : "";
    Page page;
    page.raw(kHome);
    page.line("kxmonitor   t %.1f s   %.0f Hz   %s", f.time, context.frameRate,
              context.keysSteer ? "keys: left/right lean, space upright, q quit" : "Ctrl-C quits");
    page.line("%s", "");
    page.line("Link       %-32s %s",
              (linkKindName(b.linkKind) + " (" + std::to_string(b.linkKind) + ")").c_str(),
              b.connected ? "CONNECTED" : "not connected");
    page.line("Bike       %-14s hardware type %d   firmware %d",
              f.identity.empty() ? "-" : f.identity.c_str(), b.hardwareType, b.firmwareVersion);
    if (!f.recordAge) {
        page.line("Record     %sno record yet%s", kReverse, kPlain);
    } else if (f.stale) {
        page.line("Record     %sSTALE: no record for %.1f s, the values below are frozen%s", kReverse,
                  *f.recordAge, kPlain);
    } else {
        page.line("Record     %.3f s ago", *f.recordAge);
    }
    page.line("Speed      %8.2f units/s   cadence %6.1f rpm   crank %d%s", b.speed, cadenceRpm(b.speed),
              b.crankCount, mark);
    page.line("Heart      %8.1f bpm%s", b.heartRate, mark);
    std::string buttons;
    const auto pressed = buttonsOf(b);
    for (int i = 0; i < 10; ++i) {
        buttons += pressed[i] ? kReverse : "";
        buttons += static_cast<char>('0' + i);
        buttons += pressed[i] ? kPlain : "";
        buttons += ' ';
    }
    page.line("Buttons    %s%s", buttons.c_str(), mark);
    page.line("Voltage    %8.3f V   analog %d%s", b.voltage, b.analogInput, mark);
    const auto lfid = lfidText(f.lfid);
    page.line("LFID       %s", lfid ? lfid->c_str() : "none");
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
    page.line("%s", "");
    page.line("Status     %s", f.status.c_str());
    if (context.diagnostics && !context.diagnostics->empty()) {
        page.line("%s", "");
        page.line("Library diagnostics (latest last):");
        for (const std::string& d : *context.diagnostics) page.line("  %s", d.c_str());
    }
    page.raw(kClearBelow);
    return page.take();
}

}  // namespace kxmonitor
