// The monitor's frame loop against a scripted library and a simulated clock:
// the calls a game makes, the no-bike path, commands and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "monitor_loop.h"
#include "ride_text.h"

namespace kxmonitor {
namespace {

class SimulatedClock final : public MonitorClock {
public:
    static constexpr double kStart = 100.0;  // any origin: the loop measures from its start
    double time = kStart;
    double elapsed() const { return time - kStart; }
    double now() override { return time; }
    void sleepUntil(double t) override {
        if (t > time) time = t;
    }
};

// The scripted library. The loop only sees function pointers, so the script is process-wide.
struct Script {
    const SimulatedClock* clock = nullptr;
    double portFoundAt = 1e9;                               // discovery opens a port from this time on
    std::int32_t kind = TildeSerial;                        // the link kind it then returns
    std::vector<std::pair<double, double>> connectedSpans;  // wireless: bikeReady inside these
    std::vector<std::string> calls;
    std::vector<float> updateTimes;
    std::vector<float> motionSteps;
    bool linkOpen = false;
    LfidRecord lfid{};
};
Script* script = nullptr;

void fakeInit() { script->calls.push_back("KXInit"); }
void fakeSetGameName(const char*) {}
void fakeConnect(BikeState* s, const BikeAddress*, KXBool, KXBool, KXBool) {
    script->calls.push_back("KXConnectBike");
    if (script->linkOpen) return;
    *s = BikeState{};
    s->linkKind = script->clock->elapsed() >= script->portFoundAt ? script->kind : NotFound;
    s->connected = s->linkKind == TildeSerial || s->linkKind == CommandSerial;
    script->linkOpen = s->linkKind > 0;
}
KXBool fakeUpdate(BikeState* s, float t) {
    script->updateTimes.push_back(t);
    if (s->linkKind == BleDongle) {
        bool ready = false;
        for (auto [from, to] : script->connectedSpans) ready = ready || (t >= from && t < to);
        s->connected = ready;
    }
    s->speed = 6.0f;
    return 1;
}
void fakeClose() {
    script->calls.push_back("KXCloseBike");
    script->linkOpen = false;
}
void fakeMotion(const MotionInput* in, MotionOutput* out) {
    script->motionSteps.push_back(in->deltaTime);
    *out = MotionOutput{};
    out->speed = in->pedalSpeed;
}
void fakeResistance(std::uint8_t level) {
    script->calls.push_back("KXSetResistance " + std::to_string(level));
}
void fakeHeadset(KXBool worn) {
    script->calls.push_back(std::string("KXWearingHeadset ") + (worn ? "1" : "0"));
}
void fakeReprogram(const char* path) { script->calls.push_back(std::string("KXReprogramBike ") + path); }
const LfidRecord* fakeLfid() { return &script->lfid; }
const char* fakeSender(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) {
    return "000000000000";
}

PluginApi fakeApi() {
    PluginApi api;
    api.KXInit = fakeInit;
    api.KXConnectBike = fakeConnect;
    api.KXUpdateBike = fakeUpdate;
    api.KXCloseBike = fakeClose;
    api.KXUpdateMotion = fakeMotion;
    api.KXSetResistance = fakeResistance;
    api.KXWearingHeadset = fakeHeadset;
    api.KXReprogramBike = fakeReprogram;
    api.KXGetLFID = fakeLfid;
    api.KXSenderString = fakeSender;
    api.KXSetGameName = fakeSetGameName;
    return api;
}

class NoKeys final : public RiderControls {
public:
    float lean() override { return 0.0f; }
    bool quitRequested() override { return false; }
};

class Recorder final : public FrameSink {
public:
    void frame(const MonitorFrame& f) override { frames.push_back(f); }
    std::vector<MonitorFrame> frames;
};

class MonitorLoop : public testing::Test {
protected:
    void SetUp() override {
        script = &s;
        s.clock = &clock;
    }
    void TearDown() override { script = nullptr; }

    int run(const MonitorOptions& options, FrameSink& sink) {
        return runMonitor(options, fakeApi(), clock, keys, sink, stop);
    }
    int run(const MonitorOptions& options) { return run(options, frames); }

    std::size_t count(const std::string& call) const {
        std::size_t n = 0;
        for (const auto& c : s.calls) n += c == call;
        return n;
    }

    Script s;
    SimulatedClock clock;
    NoKeys keys;
    Recorder frames;
    std::atomic<bool> stop{false};
};

TEST_F(MonitorLoop, WithoutABikeItSaysSoRetriesEverySecondAndExitsWithOne) {
    MonitorOptions options;
    options.duration = 3.5;
    EXPECT_EQ(run(options), 1);
    EXPECT_EQ(s.calls.front(), "KXInit");
    EXPECT_EQ(count("KXConnectBike"), 4u);  // at 0, 1, 2 and 3 s
    EXPECT_TRUE(s.updateTimes.empty());     // no link, nothing to update
    EXPECT_EQ(count("KXCloseBike"), 0u);    // nothing was opened
    ASSERT_FALSE(frames.frames.empty());
    const MonitorFrame& last = frames.frames.back();
    EXPECT_NE(last.status.find("No bike found"), std::string::npos) << last.status;
    EXPECT_NE(last.status.find("KX_PORTS"), std::string::npos) << last.status;
    EXPECT_TRUE(last.stale);
    EXPECT_LT(last.time, 3.5);
}

TEST_F(MonitorLoop, ABikeFoundLaterIsRiddenAtTheFrameRateAndClosedAtTheEnd) {
    s.portFoundAt = 2.0;
    MonitorOptions options;
    options.duration = 4.0;
    options.frameRate = 50.0;
    options.resistance = 12;
    options.headset = true;
    EXPECT_EQ(run(options), 0);
    EXPECT_EQ(count("KXConnectBike"), 3u);  // 0 and 1 s find nothing, 2 s opens the port
    EXPECT_EQ(count("KXSetResistance 12"), 1u);
    EXPECT_EQ(count("KXWearingHeadset 1"), 1u);
    EXPECT_EQ(s.calls.back(), "KXCloseBike");
    // Every frame from 2 s to 4 s, on the loop's clock, never backwards.
    EXPECT_NEAR(static_cast<double>(s.updateTimes.size()), 100.0, 1.0);
    EXPECT_NEAR(s.updateTimes.front(), 2.0f, 1e-4f);
    for (std::size_t i = 1; i < s.updateTimes.size(); ++i) ASSERT_GT(s.updateTimes[i], s.updateTimes[i - 1]);
    // The pedal speed reaches the motion model, and its cadence the screen's mean.
    EXPECT_EQ(frames.frames.back().motion.speed, 6.0f);
    EXPECT_NEAR(frames.frames.back().cadenceMean, cadenceRpm(6.0f), 1e-3);
    EXPECT_EQ(frames.frames.back().status.rfind("Riding.", 0), 0u);
}

TEST_F(MonitorLoop, CommandsFollowEachWirelessConnectionButTheImageGoesOnce) {
    s.portFoundAt = 0.0;
    s.kind = BleDongle;
    s.connectedSpans = {{1.0, 2.0}, {3.0, 10.0}};  // the bike drops out once (as after an update)
    MonitorOptions options;
    options.duration = 4.0;
    options.resistance = 5;
    options.reprogramPath = "image.bin";
    EXPECT_EQ(run(options), 0);
    EXPECT_EQ(count("KXConnectBike"), 1u);  // the dongle's link finds the bike by itself
    EXPECT_EQ(count("KXSetResistance 5"), 2u);
    EXPECT_EQ(count("KXReprogramBike image.bin"), 1u);
    EXPECT_EQ(count("KXWearingHeadset 1") + count("KXWearingHeadset 0"), 0u);  // not asked for
    // Before the bike answers, the user is told what the monitor waits for.
    EXPECT_NE(frames.frames.front().status.find("searching for a wireless bike"), std::string::npos);
}

TEST_F(MonitorLoop, ADongleThatNeverFindsABikeCountsAsNotConnected) {
    s.portFoundAt = 0.0;
    s.kind = BleDongle;
    MonitorOptions options;
    options.duration = 2.0;
    EXPECT_EQ(run(options), 1);
    EXPECT_EQ(s.calls.back(), "KXCloseBike");
}

TEST_F(MonitorLoop, AStopRequestEndsTheRunAndClosesTheBike) {
    s.portFoundAt = 0.0;
    struct StopAfter final : FrameSink {
        std::atomic<bool>* stop;
        int frames = 0;
        void frame(const MonitorFrame&) override {
            if (++frames == 10) *stop = true;
        }
    };
    MonitorOptions options;  // no duration: only the stop ends it
    StopAfter sink;
    sink.stop = &stop;
    EXPECT_EQ(run(options, sink), 0);
    EXPECT_EQ(sink.frames, 10);
    EXPECT_EQ(s.calls.back(), "KXCloseBike");
}

TEST_F(MonitorLoop, AStallStepsTheMotionByTheBoundedFrameTime) {
    s.portFoundAt = 0.0;
    struct Stall final : FrameSink {
        SimulatedClock* clock;
        void frame(const MonitorFrame&) override {
            if (clock->elapsed() > 1.0 && clock->elapsed() < 1.1) clock->time += 5.0;  // paused for 5 s
        }
    };
    MonitorOptions options;
    options.duration = 8.0;
    Stall sink;
    sink.clock = &clock;
    EXPECT_EQ(run(options, sink), 0);
    ASSERT_FALSE(s.motionSteps.empty());
    float longest = 0.0f;
    for (float dt : s.motionSteps) longest = std::max(longest, dt);
    EXPECT_EQ(longest, KX_MAX_FRAME_TIME);
}

}  // namespace
}  // namespace kxmonitor
