// The monitor's frame loop against a scripted library and a simulated clock:
// the calls a game makes, the no-bike path, commands and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
    FitnessData fitness{};  // what KXGetFitnessData reports while the bike is connected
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

void fakeAccept(std::uint32_t profiles) {
    script->calls.push_back("KXAcceptDevices " + std::to_string(profiles));
}
KXBool fakeFitness(FitnessData* d) {
    *d = script->fitness;
    return script->fitness.profiles != 0;
}
std::string withValue(const char* call, float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %g", call, value);
    return text;
}
void fakeTargetPower(float watts) { script->calls.push_back(withValue("KXSetTargetPower", watts)); }
void fakeGrade(float percent) { script->calls.push_back(withValue("KXSetGrade", percent)); }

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
    api.KXAcceptDevices = fakeAccept;
    api.KXGetFitnessData = fakeFitness;
    api.KXSetTargetPower = fakeTargetPower;
    api.KXSetGrade = fakeGrade;
    return api;
}

// Grade and power keys pressed at given times of the loop's clock.
class NoKeys final : public RiderControls {
public:
    struct Press {
        double at;
        TrainerSteps steps;
    };
    const SimulatedClock* clock = nullptr;
    std::vector<Press> presses;

    float lean() override { return 0.0f; }
    bool quitRequested() override { return false; }
    TrainerSteps takeTrainerSteps() override {
        TrainerSteps taken;
        while (!presses.empty() && clock->elapsed() >= presses.front().at) {
            taken.grade += presses.front().steps.grade;
            taken.power += presses.front().steps.power;
            presses.erase(presses.begin());
        }
        return taken;
    }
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
        keys.clock = &clock;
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

    // The calls whose names start with one of `prefixes`, in order.
    std::vector<std::string> callsOf(std::initializer_list<const char*> prefixes) const {
        std::vector<std::string> found;
        for (const auto& c : s.calls)
            for (const char* prefix : prefixes)
                if (c.rfind(prefix, 0) == 0) found.push_back(c);
        return found;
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

TEST_F(MonitorLoop, StandardDevicesAreAcceptedBeforeTheFirstScanAndTheirDataReachesEveryFrame) {
    s.portFoundAt = 1.0;
    s.kind = BleDongle;
    s.connectedSpans = {{1.5, 10.0}};
    s.fitness.profiles = KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE;
    s.fitness.power = 180.0f;
    s.fitness.strapConnected = 1;
    std::strcpy(s.fitness.name, "Trainer 7");
    MonitorOptions options;
    options.duration = 2.0;
    options.acceptProfiles = KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE;
    EXPECT_EQ(run(options), 0);
    // KXInit puts the choice back to 0, so it must come after it and before any scan.
    const std::vector<std::string> start(s.calls.begin(), s.calls.begin() + 3);
    EXPECT_EQ(start, (std::vector<std::string>{"KXInit", "KXAcceptDevices 9", "KXConnectBike"}));
    const MonitorFrame& last = frames.frames.back();
    EXPECT_TRUE(last.fitnessConnected);
    EXPECT_EQ(last.fitness.power, 180.0f);
    EXPECT_STREQ(last.fitness.name, "Trainer 7");
    EXPECT_EQ(last.acceptedProfiles, options.acceptProfiles);
    // While the dongle searched, the status said what for.
    const auto searching =
        std::find_if(frames.frames.begin(), frames.frames.end(),
                     [](const MonitorFrame& f) { return f.linkOpen && !f.bike.connected; });
    ASSERT_NE(searching, frames.frames.end());
    EXPECT_NE(searching->status.find("or a standard device (fitness machine, heart rate)"), std::string::npos)
        << searching->status;
}

TEST_F(MonitorLoop, GradeAndTargetPowerGoAtEachConnectionAndOnEachKeyPressTheNewestLast) {
    s.portFoundAt = 0.0;
    s.kind = BleDongle;
    s.connectedSpans = {{1.0, 2.0}, {3.0, 10.0}};
    keys.presses = {{0.5, {0, 1}},     // before the bike: held, 10 W up from 100 W
                    {1.5, {2, 0}},     // riding: grade 2 % + 1 % goes at once
                    {2.5, {0, -1}},    // the bike away: held for the next connection
                    {3.5, {100, 0}}};  // beyond the bound: 25 %
    MonitorOptions options;
    options.duration = 4.0;
    options.grade = 2.0f;
    EXPECT_EQ(run(options), 0);
    EXPECT_EQ(callsOf({"KXSetGrade", "KXSetTargetPower"}),
              (std::vector<std::string>{"KXSetGrade 2", "KXSetTargetPower 110", "KXSetGrade 3",
                                        "KXSetGrade 3", "KXSetTargetPower 100", "KXSetGrade 25"}));
    const MonitorFrame& last = frames.frames.back();
    EXPECT_EQ(last.sentGrade, 25.0f);
    EXPECT_EQ(last.sentTargetPower, 100.0f);
    EXPECT_NE(last.status.find("Sent grade +25.0 %."), std::string::npos) << last.status;
}

TEST_F(MonitorLoop, WithoutTrainerOptionsNoTrainerCommandGoes) {
    s.portFoundAt = 0.0;
    MonitorOptions options;
    options.duration = 1.0;
    EXPECT_EQ(run(options), 0);
    EXPECT_TRUE(callsOf({"KXSetGrade", "KXSetTargetPower"}).empty());
    EXPECT_EQ(count("KXAcceptDevices 0"), 1u);
    EXPECT_FALSE(frames.frames.back().sentGrade);
}

}  // namespace
}  // namespace kxmonitor
