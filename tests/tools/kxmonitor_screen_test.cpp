// What the rider and the developer read: freshness, update progress, and the page itself.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <limits>
#include <string>

#include "cadence_mean.h"
#include "record_clock.h"
#include "ride_history.h"
#include "ride_text.h"
#include "screen_view.h"
#include "update_estimate.h"

namespace kxmonitor {
namespace {

BikeState bikeOn(std::int32_t linkKind) {
    BikeState s{};
    s.linkKind = linkKind;
    return s;
}

TEST(RecordClock, WirelessAndCommandBikesAreTimedByTheirRecordTime) {
    for (std::int32_t kind : {BleDongle, CommandSerial}) {
        SCOPED_TRACE(kind);
        RecordClock clock;
        BikeState s = bikeOn(kind);
        // A true result before any record only reports the connection: not a record.
        clock.observe(s, true, 0.5);
        EXPECT_FALSE(clock.age(0.5));
        EXPECT_TRUE(clock.stale(0.5));

        s.recordTime = 2.0f;
        clock.observe(s, true, 2.0);
        EXPECT_FALSE(clock.stale(2.5));
        EXPECT_FALSE(clock.stale(3.0));  // exactly a second: still fresh
        EXPECT_TRUE(clock.stale(3.01));
        EXPECT_NEAR(*clock.age(3.25), 1.25, 1e-9);

        // No new record: the same record time does not refresh it.
        clock.observe(s, false, 4.0);
        EXPECT_TRUE(clock.stale(4.0));
    }
}

TEST(RecordClock, TildeBikeIsTimedByConsumedFrames) {
    RecordClock clock;
    const BikeState s = bikeOn(TildeSerial);  // tilde frames leave recordTime at 0
    clock.observe(s, false, 1.0);
    EXPECT_TRUE(clock.stale(1.0));
    clock.observe(s, true, 1.5);
    EXPECT_FALSE(clock.stale(2.0));
    clock.observe(s, false, 2.6);
    EXPECT_TRUE(clock.stale(2.6));
}

TEST(RecordClock, ResetForgetsThePreviousConnection) {
    RecordClock clock;
    BikeState s = bikeOn(BleDongle);
    s.recordTime = 5.0f;
    clock.observe(s, true, 5.0);
    clock.reset();
    EXPECT_FALSE(clock.age(5.1));
    EXPECT_TRUE(clock.stale(5.1));
}

TEST(UpdateEstimate, TimeLeftFollowsTheRateSinceTheTransferStarted) {
    UpdateEstimate u;
    u.observe(0.0f, 0.0);
    EXPECT_EQ(u.phase(), UpdateEstimate::Phase::None);
    u.observe(0.1f, 10.0);
    EXPECT_EQ(u.phase(), UpdateEstimate::Phase::Running);
    EXPECT_FALSE(u.secondsLeft());  // not moved yet
    u.observe(0.1f, 11.0);
    EXPECT_FALSE(u.secondsLeft());
    u.observe(0.3f, 20.0);
    ASSERT_TRUE(u.secondsLeft());
    EXPECT_NEAR(*u.secondsLeft(), 35.0, 1e-4);  // 0.2 per 10 s, 0.7 to go
    u.observe(1.0f, 30.0);
    EXPECT_EQ(u.phase(), UpdateEstimate::Phase::Done);
    EXPECT_EQ(u.secondsLeft(), 0.0);
}

TEST(UpdateEstimate, FailureAndAbandonAreShownAsSuch) {
    UpdateEstimate u;
    u.observe(0.2f, 1.0);
    u.observe(-1.0f, 2.0);
    EXPECT_EQ(u.phase(), UpdateEstimate::Phase::Failed);
    // An abandoned or finished transfer reports 0 again; a new one starts a new estimate.
    u.observe(0.0f, 3.0);
    EXPECT_EQ(u.phase(), UpdateEstimate::Phase::None);
    u.observe(0.5f, 4.0);
    u.observe(0.75f, 5.0);
    EXPECT_NEAR(*u.secondsLeft(), 1.0, 1e-6);
}

TEST(RideText, ValuesInWords) {
    EXPECT_NEAR(cadenceRpm(6.462f), 60.0, 1e-4);
    EXPECT_NEAR(cadenceRpm(-3.231f), -30.0, 1e-4);
    EXPECT_NEAR(headingDegrees(-0.5f * 3.14159265f), 270.0, 1e-3);
    EXPECT_NEAR(headingDegrees(2.0f * 3.14159265f + 0.1f), 5.7296, 1e-3);
    EXPECT_EQ(linkKindName(7), "unknown link kind 7");
    EXPECT_EQ(progressBar(0.5, 10), "[#####-----]");
    EXPECT_EQ(progressBar(-1.0, 4), "[----]");
    EXPECT_EQ(progressBar(3.0, 4), "[####]");
    EXPECT_EQ(clockText(83.4), "1:23");
    EXPECT_EQ(clockText(3723.0), "1:02:03");
    EXPECT_EQ(clockText(-1.0), "--:--");
    EXPECT_EQ(clockText(std::numeric_limits<double>::infinity()), "--:--");
}

TEST(RideText, NoBikeMessageNamesTheKindAndWhatToCheckOnThisSystem) {
    for (const HostSystem system : {HostSystem::Linux, HostSystem::Windows}) {
        for (std::int32_t kind : {NotFound, OtherBleAdapter}) {
            const std::string m = noBikeMessage(kind, system);
            EXPECT_NE(m.find("link kind " + std::to_string(kind)), std::string::npos) << m;
            EXPECT_NE(m.find("KX_PORTS"), std::string::npos) << m;
            EXPECT_NE(m.find("every second"), std::string::npos) << m;
        }
        EXPECT_NE(noBikeMessage(OtherBleAdapter, system).find("dongle"), std::string::npos);
    }
    // udev rules are Linux's; Windows lists the adapter in Device Manager.
    const std::string onLinux = noBikeMessage(NotFound, HostSystem::Linux);
    const std::string onWindows = noBikeMessage(NotFound, HostSystem::Windows);
    EXPECT_NE(onLinux.find("udev rules"), std::string::npos) << onLinux;
    EXPECT_EQ(onWindows.find("udev"), std::string::npos) << onWindows;
    EXPECT_NE(onWindows.find("Device Manager"), std::string::npos) << onWindows;
    EXPECT_NE(onWindows.find("kxsim.exe"), std::string::npos) << onWindows;
}

MonitorFrame connectedFrame(bool stale) {
    MonitorFrame f;
    f.bike.linkKind = TildeSerial;
    f.bike.connected = 1;
    f.bike.speed = 12.924f;
    f.cadenceMean = 118.0;
    f.linkOpen = true;
    f.recordAge = stale ? 3.5 : 0.01;
    f.stale = stale;
    f.status = "Riding.";
    return f;
}

// A fitness machine behind the dongle with a strap beside it, two of its readings unknown.
MonitorFrame fitnessFrame() {
    MonitorFrame f = connectedFrame(false);
    f.bike.linkKind = BleDongle;
    f.bike.hardwareType = KXHardwareFitnessMachine;
    f.bike.heartRate = 128.0f;
    f.acceptedProfiles = KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE;
    f.fitnessConnected = true;
    f.fitness.profiles = KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE;
    f.fitness.power = 205.0f;
    f.fitness.cadence = 88.5f;
    f.fitness.deviceSpeed = -1.0f;
    f.fitness.distance = 1234.0f;
    f.fitness.resistanceLevel = 7.0f;
    f.fitness.controllable = 1;
    f.fitness.strapConnected = 1;
    std::strcpy(f.fitness.name, "Trainer \x1b[2J7");
    std::strcpy(f.fitness.strapName, "Chest strap");
    f.sentGrade = -1.0f;
    f.sentTargetPower = 150.0f;
    return f;
}

std::string lineWith(const std::string& page, const std::string& label) {
    const auto start = page.find(label);
    if (start == std::string::npos) return {};
    return page.substr(start, page.find('\n', start) - start);
}

TEST(ScreenView, RedrawsInPlaceWithoutScrolling) {
    // With as many library diagnostics as the screen keeps.
    const std::deque<std::string> diagnostics(6, "Connect bike");
    ScreenContext context;
    context.diagnostics = &diagnostics;
    const std::string page = renderScreen(connectedFrame(false), context);
    EXPECT_EQ(page.rfind("\x1b[H", 0), 0u);  // cursor home first
    EXPECT_EQ(page.substr(page.size() - 3), "\x1b[J");
    // Every line clears what the previous page left on it.
    std::size_t lines = 0;
    for (std::size_t at = page.find('\n'); at != std::string::npos; at = page.find('\n', at + 1), ++lines)
        ASSERT_EQ(page.compare(at - 3, 3, "\x1b[K"), 0) << "line " << lines;
    // One page fits a 24-line terminal, so nothing scrolls.
    EXPECT_LE(lines, 23u);
}

TEST(ScreenView, FrozenValuesAreMarkedOnEveryLineThatShowsThem) {
    const std::string fresh = renderScreen(connectedFrame(false), ScreenContext{});
    const std::string stale = renderScreen(connectedFrame(true), ScreenContext{});
    EXPECT_EQ(fresh.find("stale"), std::string::npos);
    EXPECT_NE(lineWith(stale, "Record").find("STALE"), std::string::npos);
    for (const char* label : {"Speed", "Cadence", "Heart", "Buttons", "Voltage"})
        EXPECT_NE(lineWith(stale, label).find("[stale]"), std::string::npos) << label;
    EXPECT_NE(lineWith(fresh, "Cadence").find("118.0 rpm, mean of 2 s (120.0 now"), std::string::npos)
        << lineWith(fresh, "Cadence");
}

TEST(ScreenView, SaysWhatTheValuesMeanWhereANewcomerWouldWonder) {
    MonitorFrame f = connectedFrame(false);
    const std::string riding = renderScreen(f, ScreenContext{});
    // The unit of speed, and why one cadence reading steps.
    EXPECT_NE(lineWith(riding, "Speed").find("units/s (6.462 units: one crank turn)"), std::string::npos)
        << lineWith(riding, "Speed");
    EXPECT_NE(lineWith(riding, "Cadence").find("step by the counter's 1/8 turn"), std::string::npos)
        << lineWith(riding, "Cadence");
    // A heart rate of 0, and one that is still climbing from 0.
    EXPECT_NE(lineWith(riding, "Heart").find("no beat for 2 s, or no heart sensor"), std::string::npos)
        << lineWith(riding, "Heart");
    f.bike.heartRate = 31.0f;
    EXPECT_NE(lineWith(renderScreen(f, ScreenContext{}), "Heart").find("climbs from 0 over the first 20"),
              std::string::npos);
}

TEST(ScreenView, ShowsTheCallersNoteAndEscapesControlCharactersItDraws) {
    // A KX_PORTS entry from kxsim.exe carries a carriage return; a diagnostic could carry anything.
    const std::deque<std::string> diagnostics{"Y6: \x1b[2Jcleared"};
    MonitorFrame f = connectedFrame(false);
    f.status = "KX_PORTS entry 1 (COM7,tcp://127.0.0.1:29170,USB Serial Port\r) cannot be opened.";
    ScreenContext context;
    context.diagnostics = &diagnostics;
    context.note = "kxsim plays a ble bike; its events go to build-demo/kxsim.log";
    const std::string page = renderScreen(f, context);
    EXPECT_NE(lineWith(page, "Note").find("its events go to build-demo/kxsim.log"), std::string::npos);
    EXPECT_EQ(page.find('\r'), std::string::npos);
    EXPECT_NE(lineWith(page, "Status").find("USB Serial Port\\r)"), std::string::npos)
        << lineWith(page, "Status");
    EXPECT_EQ(page.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(page.find("Y6: \\x1b[2Jcleared"), std::string::npos);
    EXPECT_EQ(visibleText("a\tb\nc\x7f"), "a\\tb\\nc\\x7f");
    EXPECT_EQ(visibleText("ok \u2588"), "ok \u2588");  // UTF-8 is drawn as it is
}

TEST(CadenceMean, SmoothsTheCountersStepsOverTwoSeconds) {
    CadenceMean mean;
    EXPECT_EQ(mean.mean(), 0.0);
    // 80 rpm as a tilde bike's readings give it: 75 and 93.75 in turn.
    for (int frame = 0; frame < 270; ++frame) mean.observe(frame / 90.0, frame % 2 == 0 ? 75.0 : 93.75);
    EXPECT_NEAR(mean.mean(), 84.375, 0.2);
    // Two seconds on, only the new readings count.
    for (int frame = 270; frame < 270 + 200; ++frame) mean.observe(frame / 90.0, 60.0);
    EXPECT_DOUBLE_EQ(mean.mean(), 60.0);
    mean.reset();
    EXPECT_EQ(mean.mean(), 0.0);
}

TEST(ScreenView, ShowsUpdateProgressAndTimeLeft) {
    MonitorFrame f = connectedFrame(false);
    f.update.observe(0.25f, 10.0);
    f.update.observe(0.5f, 20.0);
    const std::string line = lineWith(renderScreen(f, ScreenContext{}), "Update");
    EXPECT_NE(line.find("50.0%"), std::string::npos) << line;
    EXPECT_NE(line.find("0:20 left"), std::string::npos) << line;
    EXPECT_NE(line.find("[###############---------------]"), std::string::npos) << line;
}

// Visible columns of a page line: escape sequences take none, a UTF-8 character one.
std::size_t visibleColumns(const std::string& line) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7e && line[i] != '[')) ++i;
            continue;
        }
        if ((static_cast<unsigned char>(line[i]) & 0xc0) != 0x80) ++columns;
    }
    return columns;
}

TEST(ScreenView, StandardDevicesShowWhatTheyReportAndWhatTheyTake) {
    const std::string page = renderScreen(fitnessFrame(), ScreenContext{});
    const std::string device = lineWith(page, "Device");
    // The units name the readings; an unknown one shows as "--".
    EXPECT_NE(device.find("   205 W   88.5 rpm   -- km/h   1234 m   fitness machine, heart rate"),
              std::string::npos)
        << device;
    // A name is drawn, never obeyed.
    EXPECT_NE(device.find("Trainer ?[2J7"), std::string::npos) << device;
    const std::string control = lineWith(page, "Control");
    EXPECT_NE(control.find("takes resistance, target power, grade"), std::string::npos) << control;
    EXPECT_NE(control.find("level 7"), std::string::npos) << control;
    EXPECT_NE(control.find("sent grade -1.0 %, target power 150 W"), std::string::npos) << control;
    EXPECT_NE(lineWith(page, "Heart").find("128.0 bpm from the strap Chest strap"), std::string::npos)
        << lineWith(page, "Heart");
    EXPECT_NE(lineWith(page, "Bike").find("hardware type 16 (fitness machine)"), std::string::npos);
    EXPECT_NE(lineWith(page, "kxmonitor").find("g/G grade, p/P power"), std::string::npos);

    // A sensor takes nothing; before anything connects, the page says what it waits for.
    MonitorFrame sensor = fitnessFrame();
    sensor.fitness.controllable = 0;
    EXPECT_NE(lineWith(renderScreen(sensor, ScreenContext{}), "Control").find("takes nothing (a sensor"),
              std::string::npos);
    MonitorFrame waiting = connectedFrame(false);
    waiting.acceptedProfiles = KX_PROFILE_CYCLING_POWER;
    EXPECT_NE(
        lineWith(renderScreen(waiting, ScreenContext{}), "Device").find("none connected (accepting power)"),
        std::string::npos);
    // Without standard devices the page is as it was.
    const std::string plain = renderScreen(connectedFrame(false), ScreenContext{});
    EXPECT_EQ(plain.find("Device"), std::string::npos);
    EXPECT_EQ(plain.find("g/G"), std::string::npos);
}

TEST(ScreenView, EveryLineFitsTheTerminalWidth) {
    const std::deque<std::string> diagnostics(6, std::string(200, 'd'));
    for (MonitorFrame f : {connectedFrame(false), fitnessFrame()}) {
        SCOPED_TRACE(f.fitnessConnected ? "a standard device" : "the project's bike");
        RideHistory history;
        f.status = std::string(300, 's');
        for (int i = 0; i < 100; ++i) {
            f.time = i * 0.5;
            history.observe(f);
        }
        for (const int width : {40, 80, 132}) {
            SCOPED_TRACE(width);
            ScreenContext context;
            context.width = width;
            context.diagnostics = &diagnostics;
            context.history = &history;
            context.note = std::string(150, 'n');
            const std::string page = renderScreen(f, context);
            std::size_t lines = 0;
            for (std::size_t start = 0, end; (end = page.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                EXPECT_LT(visibleColumns(page.substr(start, end - start)), static_cast<std::size_t>(width))
                    << page.substr(start, end - start);
                ++lines;
            }
            EXPECT_LE(lines, 23u);
            // The sparklines keep their ends on every width.
            EXPECT_NE(lineWith(page, "Speed   30s").find("| max"), std::string::npos)
                << lineWith(page, "Speed   30s");
        }
    }
}

TEST(RideHistory, SamplesEveryHalfSecondForThirtySecondsNewestOnTheRight) {
    RideHistory history;
    MonitorFrame f = connectedFrame(false);
    EXPECT_EQ(history.sparkline(RideHistory::Speed, 4), "    ");  // nothing yet
    // A ride that speeds up for 35 s at 90 frames a second; the heart follows.
    for (int frame = 0; frame <= 35 * 90; ++frame) {
        f.time = frame / 90.0;
        f.bike.speed = static_cast<float>(f.time);
        f.cadenceMean = cadenceRpm(f.bike.speed);
        f.bike.heartRate = 100.0f;
        history.observe(f);
    }
    // The window holds the last 30 s: the peak is the latest speed, and the
    // oldest shown is from about 5 s.
    EXPECT_NEAR(history.peak(RideHistory::Speed, RideHistory::kSamples), 35.0, 0.1);
    EXPECT_NEAR(history.peak(RideHistory::Cadence, RideHistory::kSamples), cadenceRpm(35.0f), 1.0);
    const std::string line = history.sparkline(RideHistory::Speed, RideHistory::kSamples);
    EXPECT_EQ(line.size(), RideHistory::kSamples * 3);  // one three-byte block each
    EXPECT_EQ(line.substr(0, 3), "\u2582");             // 5 of 35: the second-lowest block
    EXPECT_EQ(line.substr(line.size() - 3), "\u2588");
    EXPECT_EQ(history.sparkline(RideHistory::HeartRate, 2), "\u2588\u2588");

    // A stale record counts as 0, not as the frozen value.
    f.stale = true;
    f.time += 0.5;
    history.observe(f);
    EXPECT_EQ(history.sparkline(RideHistory::Speed, 1), "\u2581");
}

TEST(PlainLine, SaysTheRideInOneLine) {
    MonitorFrame f = connectedFrame(false);
    f.time = 12.0;
    f.bike.heartRate = 71.4f;
    f.bike.button0 = 1;
    f.bike.button5 = 1;
    EXPECT_EQ(plainLine(f),
              "t 12.0 s  wired bike, tilde frames  connected  speed 12.92  cadence 120.0 rpm  heart 71 bpm  "
              "buttons 0,5");
    f.stale = true;
    EXPECT_NE(plainLine(f).find("[stale]"), std::string::npos);
    EXPECT_NE(plainLine(fitnessFrame()).find("  power 205 W"), std::string::npos)
        << plainLine(fitnessFrame());
}

}  // namespace
}  // namespace kxmonitor
