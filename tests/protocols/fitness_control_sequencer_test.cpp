// The order, pace and retries of a fitness machine's control point requests,
// against a scripted machine that answers each request at the next frame.
#include "protocols/fitness_control_sequencer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "protocols/ble_test_wire.h"
#include "support/diagnostics_capture.h"

using namespace kx;
using namespace kx::test;

namespace {

// The spacing of 0.25 s is exactly 16 frames, which lets the tests compare write times with
// EXPECT_EQ instead of a tolerance.
constexpr float kFrame = 1.0f / 64;  // exact in binary, so times add up exactly
constexpr std::uint8_t kOk = 0x01;
// This value and the next are signals to Rig::frame(), which acts on them before it builds an
// answer. A scripted machine therefore cannot deliver 0x00 or 0xEE as a result code.
constexpr std::uint8_t kSilent = 0x00;        // the machine never answers
constexpr std::uint8_t kWriteRefused = 0xEE;  // the link refuses the write

// Request Control is its opcode alone, with no parameters.
const Bytes kControl = {0x00};

// Copies only the first `length` bytes, so what lies in the rest of the request's buffer never
// takes part in a comparison.
Bytes bytesOf(const ControlPointRequest& r) { return Bytes(r.bytes, r.bytes + r.length); }

// Supports all three kinds of setting, so a wish goes out as its own kind. `startFirst` keeps its
// default here; the test of the start command sets it itself.
MachineControl everything() {
    MachineControl c;
    c.resistance = c.power = c.simulation = true;
    c.range = {1.0f, 24.0f, 1.0f};  // levels 0, 10, 25 -> 1.0, 10.0, 24.0
    return c;
}

// Has neither resistance nor power, so a level can only reach the machine converted to a grade.
MachineControl simulationOnly() {
    MachineControl c;
    c.simulation = true;
    return c;
}

struct Written {
    // Rig time of the write, in seconds, taken before the clock moves on to the next frame.
    float at;
    Bytes bytes;
};

// The sequencer in a frame loop, with a machine answering by `machine`.
struct Rig {
    ControlSequencer sequencer;
    std::vector<Written> written;
    // Advanced only by run(). Tests also set it directly, to start late or to make the clock jump
    // back.
    float now = 0;
    // Called at the moment of each write and decides its outcome: a result code for the next
    // frame, or kSilent or kWriteRefused. The default accepts everything.
    std::function<std::uint8_t(const Bytes&)> machine = [](const Bytes&) { return kOk; };

    // `perFrame` runs before the frame's request is fetched, so a wish made in it can go out in
    // that same frame. Its index starts at 0 again with each call, while `now` continues: a run of
    // 1 s from time 0 covers frames at 0 to 63/64 and leaves the clock at 1.0.
    void run(float seconds, const std::function<void(int)>& perFrame = nullptr) {
        const int frames = static_cast<int>(std::lround(seconds / kFrame));
        for (int i = 0; i < frames; ++i) {
            if (perFrame) perFrame(i);
            frame();
            now += kFrame;
        }
    }

    // The answer to the previous write is handed over before the next request is fetched, so a
    // reply and the request it makes possible can share a frame. At most one request is taken per
    // frame.
    void frame() {
        if (answerDue) {
            answerDue = false;
            sequencer.onResponse(answer, now);
        }
        ControlPointRequest request;
        if (!sequencer.next(now, request)) return;
        const Bytes bytes = bytesOf(request);
        // Recorded before the machine decides, so writes that the link refuses appear in the list
        // as well.
        written.push_back({now, bytes});
        const std::uint8_t result = machine(bytes);
        if (result == kWriteRefused) {
            // A refused write is reported within the same frame, and no answer is queued for it.
            sequencer.onWriteFailed(now);
        } else if (result != kSilent) {
            // The answer names the request by its opcode, the first byte. One slot is enough
            // because the sequencer keeps a single operation under way.
            answer = {bytes[0], result};
            answerDue = true;
        }
    }

    // Pass an earlier `written.size()` as `from` to get only what was written since then.
    std::vector<Bytes> writtenBytes(std::size_t from = 0) const {
        std::vector<Bytes> out;
        for (std::size_t i = from; i < written.size(); ++i) out.push_back(written[i].bytes);
        return out;
    }
    std::vector<float> times() const {
        std::vector<float> out;
        for (const Written& w : written) out.push_back(w.at);
        return out;
    }

    ControlPointResponse answer;
    // Stays set between two calls of run(): an answer queued in the last frame of one run is
    // delivered in the first frame of the next.
    bool answerDue = false;
};

std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    // Moves on by one character after each hit, so overlapping matches count too.
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

TEST(ControlSequencer, EachWishGoesOutAsItsRequestAfterRequestControl) {
    struct Case {
        const char* name;
        MachineControl control;
        std::function<void(ControlSequencer&)> wish;
        Bytes bytes;
        // What the three acknowledged getters must return once the machine has accepted the
        // request. Only the kind that was really written gets a value, so a level sent as a grade
        // shows up under grade.
        float resistance, power, grade;  // acknowledged afterwards (NaN: none)
    };
    const float none = NAN;
    // Levels 0 to 25 spread over the machine's range and snap to its step: level 10 gives 1 + 10 *
    // 23 / 25 = 10.2, so 10.0, written in tenths as 100 = 0x64. Without resistance a level is
    // worth 0.4 %: level 10 is 4.00 %, written in hundredths as 400 = 0x0190, low byte first.
    const Case cases[] = {
        {"level 10 in the range",
         everything(),
         [](auto& s) { s.wantResistance(10); },
         {0x04, 0x64},
         10.0f,
         none,
         none},
        {"level 0 at the minimum",
         everything(),
         [](auto& s) { s.wantResistance(0); },
         {0x04, 0x0A},
         1.0f,
         none,
         none},
        {"level above 25 as 25",
         everything(),
         [](auto& s) { s.wantResistance(40); },
         {0x04, 0xF0},
         24.0f,
         none,
         none},
        {"200 W", everything(), [](auto& s) { s.wantPower(200.0f); }, {0x05, 0xC8, 0x00}, none, 200.0f, none},
        {"grade 2.90 %",
         everything(),
         [](auto& s) { s.wantGrade(2.9f); },
         {0x11, 0x00, 0x00, 0x22, 0x01, 0x28, 0x33},
         none,
         none,
         2.9f},
        {"level 0 as a grade",
         simulationOnly(),
         [](auto& s) { s.wantResistance(0); },
         {0x11, 0x00, 0x00, 0x00, 0x00, 0x28, 0x33},
         none,
         none,
         0.0f},
        {"level 10 as a grade",
         simulationOnly(),
         [](auto& s) { s.wantResistance(10); },
         {0x11, 0x00, 0x00, 0x90, 0x01, 0x28, 0x33},
         none,
         none,
         4.0f},
        {"level 25 as a grade",
         simulationOnly(),
         [](auto& s) { s.wantResistance(25); },
         {0x11, 0x00, 0x00, 0xE8, 0x03, 0x28, 0x33},
         none,
         none,
         10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.sequencer.connected(c.control);
        c.wish(rig.sequencer);
        // One second leaves room for Request Control, the setting a quarter of a second later and
        // its answer, and for a surplus request that would break the comparison below.
        rig.run(1.0f);
        EXPECT_EQ(rig.writtenBytes(), (std::vector<Bytes>{kControl, c.bytes}));
        // NaN differs from everything, itself included, so an expected NaN needs its own test.
        // With a number expected, an actual NaN makes the comparison false and the check fails as
        // it should.
        const auto same = [](float a, float b) {
            return std::isnan(a) ? std::isnan(b) : std::fabs(a - b) < 1e-4f;
        };
        EXPECT_TRUE(same(c.resistance, rig.sequencer.acknowledgedResistance()));
        EXPECT_TRUE(same(c.power, rig.sequencer.acknowledgedPower()));
        EXPECT_TRUE(same(c.grade, rig.sequencer.acknowledgedGrade()));
    }
}

TEST(ControlSequencer, ControlIsAskedForOnlyWhenASettingWaitsAndOneOperationRunsAtATime) {
    Rig rig;
    // The wish is kept although nothing can be written yet: it comes out below as 0x0096 = 150,
    // ahead of the grade asked for later.
    rig.sequencer.wantPower(150.0f);  // asked before any machine is there
    rig.run(1.0f);
    EXPECT_TRUE(rig.written.empty());

    rig.sequencer.connected(everything());
    rig.sequencer.disconnected();
    rig.sequencer.connected(everything());
    // Connecting grants nothing by itself; control is held only after the machine has accepted
    // Request Control.
    EXPECT_FALSE(rig.sequencer.controlHeld());

    // A machine that takes a second to answer each request: nothing goes out
    // while one is under way.
    ControlPointResponse late;
    // Negative while no answer is outstanding.
    float answerAt = -1;
    rig.machine = [&](const Bytes& b) {
        late = {b[0], kOk};
        answerAt = rig.now + 1.0f;
        // Keeps the rig from answering at the next frame; the callback passed to run() delivers
        // `late` instead, one second after the write.
        return kSilent;
    };
    rig.sequencer.wantGrade(1.0f);
    const float start = rig.now;
    // The late answer arrives before the same frame's request is fetched, so the following write
    // falls exactly one second after the previous one.
    rig.run(4.0f, [&](int) {
        if (answerAt >= 0 && rig.now >= answerAt) {
            answerAt = -1;
            rig.sequencer.onResponse(late, rig.now);
        }
    });
    EXPECT_EQ(rig.writtenBytes(),
              (std::vector<Bytes>{kControl, {0x05, 0x96, 0x00}, {0x11, 0x00, 0x00, 0x64, 0x00, 0x28, 0x33}}));
    // Each request waits for the answer to the one before it. By then the shorter request spacing
    // has long passed and adds no delay.
    EXPECT_EQ(rig.times(), (std::vector<float>{start, start + 1.0f, start + 2.0f}));

    // With no wish, a connection writes nothing at all.
    Rig idle;
    idle.sequencer.connected(everything());
    idle.run(5.0f);
    EXPECT_TRUE(idle.written.empty());
}

TEST(ControlSequencer, ABurstOfWishesGoesOutFourTimesASecondWithTheNewestEachTime) {
    Rig rig;
    rig.sequencer.connected(everything());
    // The grade changes on all 100 frames, from 0.0 % to 9.9 %, over about 1.56 s.
    rig.run(100 * kFrame, [&](int frame) { rig.sequencer.wantGrade(0.1f * frame); });
    // Gives the last wish time to go out, since the burst can end before the next write is
    // allowed.
    rig.run(1.0f);

    ASSERT_GE(rig.written.size(), 3u);
    EXPECT_EQ(rig.written[0].bytes, kControl);
    for (std::size_t i = 1; i < rig.written.size(); ++i) {
        SCOPED_TRACE(i);
        // The spacing also holds between Request Control and the first setting.
        EXPECT_GE(rig.written[i].at - rig.written[i - 1].at, ControlSequencer::kRequestSpacing);
        // The wish of the frame it went out in, or the last one after the burst.
        const int frame = std::min(99, static_cast<int>(std::lround(rig.written[i].at / kFrame)));
        // A write at 0.25 s belongs to frame 16 and must carry 1.6 %, not the 0.0 % that was
        // wished when control was asked for. Values in between are overwritten, not queued.
        EXPECT_EQ(rig.written[i].bytes, bytesOf(simulationRequest(0.0f, 0.1f * frame)));
    }
    EXPECT_EQ(rig.written.back().bytes, bytesOf(simulationRequest(0.0f, 9.9f)));

    // A hundred wishes between two frames: the last one alone goes out.
    const std::size_t before = rig.written.size();
    for (int i = 0; i < 100; ++i) rig.sequencer.wantPower(static_cast<float>(100 + i));
    rig.run(1.0f);
    // The grade already acknowledged is not written again when another kind changes.
    EXPECT_EQ(rig.writtenBytes(before), (std::vector<Bytes>{bytesOf(targetPowerRequest(199.0f))}));
}

TEST(ControlSequencer, KindsGoInTheOrderLastAskedAndRepeatsSendNothing) {
    Rig rig;
    // The three kinds are first asked in the order grade, power, resistance. The new power value
    // then moves that kind to the end, which gives grade, resistance, power on the wire. A
    // repeated value moves nothing.
    rig.sequencer.wantGrade(3.0f);
    rig.sequencer.wantPower(150.0f);
    rig.sequencer.wantResistance(10);
    rig.sequencer.wantGrade(3.0f);    // the same again: keeps its place
    rig.sequencer.wantPower(160.0f);  // a new value: now the newest
    rig.sequencer.connected(everything());
    rig.run(2.0f);
    EXPECT_EQ(rig.writtenBytes(), (std::vector<Bytes>{kControl,
                                                      bytesOf(simulationRequest(0.0f, 3.0f)),
                                                      {0x04, 0x64},
                                                      bytesOf(targetPowerRequest(160.0f))}));

    struct Case {
        const char* name;
        std::function<void(ControlSequencer&, int)> perFrame;
    };
    // Each case starts with level 10 and 3 % already accepted and must cause no further write.
    const Case repeats[] = {
        // A game that sets two kinds every frame does not switch the machine
        // between modes at each call.
        {"level and grade every frame",
         [](auto& s, int) {
             s.wantResistance(10);
             s.wantGrade(3.0f);
         }},
        {"a new level and back before the new one went",
         [](auto& s, int frame) {
             // Both wishes fall before frame 0 fetches a request, so level 15 is never seen by the
             // machine and level 10 is what it already has.
             if (frame != 0) return;
             s.wantResistance(15);
             s.wantResistance(10);
         }},
        {"a level written as the same machine value", [](auto& s, int) { s.wantResistance(11); }},
        {"a grade equal to 0.01 %", [](auto& s, int) { s.wantGrade(3.001f); }},
    };
    for (const Case& c : repeats) {
        SCOPED_TRACE(c.name);
        Rig r;
        MachineControl coarse = everything();
        // Level 11 gives 11 * 5 / 25 = 2.2, which the step of 1 turns into 2.0, the value of level
        // 10. Repeats are therefore judged by what would be written, not by the level asked for.
        coarse.range = {0.0f, 5.0f, 1.0f};  // levels 10 and 11 are both 2.0
        r.sequencer.connected(coarse);
        r.sequencer.wantResistance(10);
        r.sequencer.wantGrade(3.0f);
        // Long enough for control, the level and the grade, so the later count starts with nothing
        // waiting.
        r.run(1.0f);
        const std::size_t before = r.written.size();
        r.run(3.0f, [&](int frame) { c.perFrame(r.sequencer, frame); });
        EXPECT_EQ(r.writtenBytes(before), std::vector<Bytes>{});
    }
}

TEST(ControlSequencer, AFailedSettingIsWrittenOnceMoreThenGivenUp) {
    struct Case {
        const char* name;
        std::uint8_t result;  // the machine's answer to the resistance
        std::vector<float> times;
    };
    // Request Control goes at 0 s and the setting at 0.25 s. An answered or refused write is
    // repeated after the normal spacing, at 0.5 s; an unanswered one only when the response limit
    // has run out.
    const Case cases[] = {
        {"no answer", kSilent, {0.0f, 0.25f, 0.25f + ControlSequencer::kResponseLimit}},
        {"write refused by the link", kWriteRefused, {0.0f, 0.25f, 0.5f}},
        {"result failed", 0x04, {0.0f, 0.25f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Here 0x04 is the opcode of the resistance request. Everything else succeeds, so control
        // is granted and only the setting fails.
        rig.machine = [&](const Bytes& b) { return b[0] == 0x04 ? c.result : kOk; };
        rig.sequencer.connected(everything());
        rig.sequencer.wantResistance(10);
        // Far longer than two attempts need, so a third one would show up in the list.
        rig.run(20.0f);
        EXPECT_EQ(rig.writtenBytes(), (std::vector<Bytes>{kControl, {0x04, 0x64}, {0x04, 0x64}}));
        EXPECT_EQ(rig.times(), c.times);

        // Giving up is tied to the value: repeating it does not earn another attempt, while a
        // different value below starts afresh.
        rig.sequencer.wantResistance(10);  // the same again: still given up
        rig.run(1.0f);
        EXPECT_EQ(rig.written.size(), 3u);
        rig.sequencer.wantResistance(25);  // a new value is written
        rig.run(1.0f);
        EXPECT_EQ(rig.written.back().bytes, (Bytes{0x04, 0xF0}));
    }
}

TEST(ControlSequencer, AClockThatWentBackStartsTheResponseLimitAgain) {
    Rig rig;
    rig.machine = [](const Bytes& b) { return b[0] == 0x05 ? kSilent : kOk; };
    // Starts well above zero, so that the later jump leaves the time of the power write about 100
    // s in the future.
    rig.now = 100.0f;
    rig.sequencer.connected(everything());
    rig.sequencer.wantPower(200.0f);
    rig.run(1.0f);
    ASSERT_EQ(rig.written.size(), 2u);
    // Measured from the old write at 100.25 s, the elapsed time would now be negative, and the
    // unanswered request would block all others until the clock had caught up.
    rig.now = 0.0f;  // a new stopwatch
    rig.run(4.0f);
    ASSERT_EQ(rig.written.size(), 3u);
    // The limit counts from the first frame after the jump, at time 0, and the repeat follows as
    // soon as it has run out.
    EXPECT_EQ(rig.written[2].at, ControlSequencer::kResponseLimit);
}

TEST(ControlSequencer, AMachineThatLocksUpOnRequestControlIsAskedEveryThirteenSecondsAtMost) {
    DiagnosticsCapture diagnostics;
    Rig rig;
    bool lockedUp = true;
    // Captures `lockedUp` by reference, so the same machine starts to answer when the flag is
    // cleared further down.
    rig.machine = [&](const Bytes& b) { return b[0] == 0x00 && lockedUp ? kSilent : kOk; };
    rig.sequencer.connected(everything());
    rig.run(60.0f, [&](int frame) {
        // A new value on every frame, to show that fresh wishes do not shorten the wait between
        // two Request Controls.
        rig.sequencer.wantGrade(0.01f * (frame % 500));
        // Request Control is under way at this point, and the answer carries another opcode. Were
        // it taken as the grant, a grade would appear among the writes.
        if (frame == 10) rig.sequencer.onResponse({0x11, kOk}, rig.now);  // a stray answer grants nothing
    });

    // The back-off starts only once the response limit has expired, so the distance between two
    // requests is the sum of both.
    const float period = ControlSequencer::kResponseLimit + ControlSequencer::kControlBackOff;
    // At thirteen seconds apart, requests fall at 0, 13, 26, 39 and 52 s; the sixth would be due
    // at 65 s, after the end of the run.
    EXPECT_EQ(rig.times(), (std::vector<float>{0.0f, period, 2 * period, 3 * period, 4 * period}));
    for (const Written& w : rig.written) EXPECT_EQ(w.bytes, kControl);
    // Five attempts without success, yet the message is logged a single time.
    EXPECT_EQ(occurrences(diagnostics.text(), "Fitness machine: Request Control failed"), 1u);

    // Once it answers, the newest grade goes out.
    lockedUp = false;
    // Covers the request due at 65 s and the grade that follows it. The wait already running is
    // not cut short.
    rig.run(15.0f);
    ASSERT_EQ(rig.written.size(), 7u);
    EXPECT_EQ(rig.written[5].bytes, kControl);
    // The run of 60 s had 3840 frames, so the last wish came from frame 3839: 3839 % 500 = 339,
    // which is 3.39 %.
    EXPECT_EQ(rig.written[6].bytes, bytesOf(simulationRequest(0.0f, 0.01f * (3839 % 500))));

    // A machine that drops the link when it locks up: the reconnection keeps the wait.
    Rig dropping;
    dropping.machine = [](const Bytes& b) { return b[0] == 0x00 ? kSilent : kOk; };
    dropping.sequencer.connected(everything());
    dropping.sequencer.wantResistance(10);
    // Longer than the response limit, so the timeout has already been noted when the link drops.
    dropping.run(4.0f);
    dropping.sequencer.disconnected();
    dropping.sequencer.connected(everything());
    dropping.run(10.0f);
    // The reconnection at 4 s does not cause a request at once; the second one still falls a full
    // period after the first.
    EXPECT_EQ(dropping.times(), (std::vector<float>{0.0f, period}));

    struct Case {
        const char* name;
        std::uint8_t result;
    };
    // An explicit refusal of Request Control is handled like silence, whatever its code: back off,
    // then ask again. Even "not supported" does not end the attempts.
    for (const Case& c : {Case{"failed", 0x04}, Case{"not permitted", 0x05}, Case{"not supported", 0x02}}) {
        SCOPED_TRACE(c.name);
        Rig refused;
        refused.machine = [&](const Bytes& b) { return b[0] == 0x00 ? c.result : kOk; };
        refused.sequencer.connected(everything());
        refused.sequencer.wantResistance(10);
        refused.run(25.0f);
        ASSERT_EQ(refused.written.size(), 3u);
        for (std::size_t i = 1; i < refused.written.size(); ++i) {
            EXPECT_EQ(refused.written[i].bytes, kControl);
            // Only the lower bound is checked, because the wait begins with the refusal and not
            // with the write.
            EXPECT_GE(refused.written[i].at - refused.written[i - 1].at, ControlSequencer::kControlBackOff);
        }
    }
}

TEST(ControlSequencer, NotSupportedIsSaidOnceAndLaterWishesOfThatKindAreDropped) {
    struct Case {
        const char* name;
        MachineControl control;
        std::uint8_t powerResult;
        std::vector<Bytes> power;  // written for the power wishes
    };
    MachineControl noPower = everything();
    // The sequencer can tell from the features alone that power is impossible, so it does not even
    // ask for control.
    noPower.power = false;
    const Case cases[] = {
        {"answered not supported", everything(), 0x02, {kControl, {0x05, 0xC8, 0x00}}},
        {"not among the features", noPower, kOk, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the comparison below sees that case's messages alone.
        DiagnosticsCapture diagnostics;
        Rig rig;
        rig.machine = [&](const Bytes& b) { return b[0] == 0x05 ? c.powerResult : kOk; };
        rig.sequencer.connected(c.control);
        rig.sequencer.wantPower(200.0f);
        rig.run(1.0f);
        // A different value, which would normally be written. It is dropped because the kind has
        // been ruled out for this connection.
        rig.sequencer.wantPower(250.0f);
        rig.run(1.0f);
        EXPECT_EQ(rig.writtenBytes(), c.power);
        // Compares the whole text, so a second message for the 250 W wish would fail here.
        EXPECT_EQ(diagnostics.text(), "Fitness machine: target power not supported\n");

        // The other kinds still go.
        const std::size_t before = rig.written.size();
        rig.sequencer.wantResistance(10);
        rig.run(1.0f);
        // In the second case nothing had been written before, so this guards the call to back().
        ASSERT_FALSE(rig.written.empty());
        EXPECT_EQ(rig.written.back().bytes, (Bytes{0x04, 0x64}));
        EXPECT_GT(rig.written.size(), before);
    }

    // A level refused so goes on as a grade where simulation is there.
    DiagnosticsCapture diagnostics;
    Rig rig;
    rig.machine = [](const Bytes& b) { return b[0] == 0x04 ? std::uint8_t{0x02} : kOk; };
    rig.sequencer.connected(everything());
    rig.sequencer.wantResistance(10);
    rig.run(1.0f);
    // Goes straight out as a grade, 10.00 % = 1000 = 0x03E8, without trying the resistance opcode
    // again.
    rig.sequencer.wantResistance(25);
    rig.run(1.0f);
    EXPECT_EQ(rig.writtenBytes(), (std::vector<Bytes>{kControl,
                                                      {0x04, 0x64},
                                                      {0x11, 0x00, 0x00, 0x90, 0x01, 0x28, 0x33},
                                                      {0x11, 0x00, 0x00, 0xE8, 0x03, 0x28, 0x33}}));
    EXPECT_EQ(diagnostics.text(), "Fitness machine: target resistance not supported\n");
}

TEST(ControlSequencer, AnInvalidResistanceIsTriedInTheOtherWidthAndTheWidthThatWorksIsKept) {
    // A machine that takes resistance only as s16.
    Rig rig;
    // Opcode plus one byte is the u8 form, and opcode plus two bytes is s16. The length is thus
    // enough to refuse one width with 0x03 and accept the other.
    rig.machine = [](const Bytes& b) { return b[0] == 0x04 && b.size() == 2 ? std::uint8_t{0x03} : kOk; };
    rig.sequencer.connected(everything());
    rig.sequencer.wantResistance(10);
    rig.run(1.0f);
    rig.sequencer.wantResistance(25);
    rig.run(1.0f);
    // Level 10 needs both attempts; level 25 is sent as s16 at once because that width has been
    // accepted.
    EXPECT_EQ(rig.writtenBytes(),
              (std::vector<Bytes>{kControl, {0x04, 0x64}, {0x04, 0x64, 0x00}, {0x04, 0xF0, 0x00}}));
    EXPECT_EQ(rig.sequencer.resistanceWidth(), ResistanceWidth::S16);
    EXPECT_EQ(rig.sequencer.acknowledgedResistance(), 24.0f);

    // Handed to the same machine's next connection, it is used from the start.
    MachineControl known = everything();
    // The width travels through MachineControl: the caller reads it from the sequencer and passes
    // it to the next connected().
    known.resistanceWidth = rig.sequencer.resistanceWidth();
    rig.sequencer.disconnected();
    rig.sequencer.connected(known);
    const std::size_t before = rig.written.size();
    rig.run(1.0f);
    // No new wish is needed: the last level is written again after the reconnection, directly as
    // s16.
    EXPECT_EQ(rig.writtenBytes(before), (std::vector<Bytes>{kControl, {0x04, 0xF0, 0x00}}));

    struct Case {
        const char* name;
        std::function<std::uint8_t(const Bytes&)> machine;
        std::vector<Bytes> written;
        ResistanceWidth width;
    };
    const Case refused[] = {
        {"refused in both widths: given up, the first width kept",
         [](const Bytes& b) { return b[0] == 0x04 ? std::uint8_t{0x03} : kOk; },
         {kControl, {0x04, 0x64}, {0x04, 0x64, 0x00}},
         ResistanceWidth::U8},
        {"refused after u8 worked: the value is refused, not the width",
         [](const Bytes& b) {
             return b == Bytes{0x04, 0xF0} ? std::uint8_t{0x03} : kOk;
         },
         {kControl, {0x04, 0x64}, {0x04, 0xF0}},
         ResistanceWidth::U8},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.machine = c.machine;
        r.sequencer.connected(everything());
        r.sequencer.wantResistance(10);
        r.run(1.0f);
        // Tells the two cases apart. Where both widths were refused the value is still NaN, the
        // comparison is false and no second wish is made; where u8 worked, level 25 brings the
        // refusal of 0xF0.
        if (r.sequencer.acknowledgedResistance() == 10.0f) r.sequencer.wantResistance(25);
        // Leaves time for further attempts, so a try in the other width after u8 had worked would
        // be noticed.
        r.run(5.0f);
        EXPECT_EQ(r.writtenBytes(), c.written);
        EXPECT_EQ(r.sequencer.resistanceWidth(), c.width);
    }
}

TEST(ControlSequencer, ControlIsAskedAgainAfterItWasLost) {
    struct Case {
        const char* name;
        int notPermitted;  // how many setting writes the machine answers 0x05
        std::vector<Bytes> written;
    };
    const Bytes power = {0x05, 0xC8, 0x00};
    const Case cases[] = {
        {"not permitted once: control, then the setting again", 1, {kControl, power, kControl, power}},
        {"not permitted twice: given up", 9, {kControl, power, kControl, power}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        int refusals = 0;
        rig.machine = [&](const Bytes& b) {
            // The first 0x05 is the power opcode, the second the result "not permitted". The
            // counter moves only for power writes, since && stops at any other opcode.
            return b[0] == 0x05 && refusals++ < c.notPermitted ? std::uint8_t{0x05} : kOk;
        };
        rig.sequencer.connected(everything());
        rig.sequencer.wantPower(200.0f);
        rig.run(5.0f);
        EXPECT_EQ(rig.writtenBytes(), c.written);
        // With one refusal the second write succeeds and 200 W is acknowledged. With 9 allowed,
        // both writes are refused and the value stays unknown.
        EXPECT_EQ(std::isnan(rig.sequencer.acknowledgedPower()), c.notPermitted > 1);
    }

    // Status "control lost": nothing goes until a new wish, which asks for control first.
    Rig rig;
    rig.sequencer.connected(everything());
    rig.sequencer.wantResistance(10);
    rig.run(1.0f);
    rig.sequencer.onControlLost();
    std::size_t before = rig.written.size();
    rig.run(2.0f);
    // Level 10 had been accepted before control was lost, so nothing is waiting and there is no
    // reason to ask for control.
    EXPECT_EQ(rig.written.size(), before);
    rig.sequencer.wantResistance(25);
    rig.run(1.0f);
    EXPECT_EQ(rig.writtenBytes(before), (std::vector<Bytes>{kControl, {0x04, 0xF0}}));

    // Status "reset": the machine's setting is gone, so it goes again.
    rig.sequencer.onReset();
    // Forgetting the acknowledged value is what makes the unchanged level count as unsent and go
    // out again without a new wish.
    EXPECT_TRUE(std::isnan(rig.sequencer.acknowledgedResistance()));
    before = rig.written.size();
    rig.run(1.0f);
    EXPECT_EQ(rig.writtenBytes(before), (std::vector<Bytes>{kControl, {0x04, 0xF0}}));
    EXPECT_EQ(rig.sequencer.acknowledgedResistance(), 24.0f);
}

TEST(ControlSequencer, AReconnectionSendsTheNewestWishOfEachKindOnceAndLosesNothing) {
    Rig rig;
    rig.sequencer.connected(everything());
    rig.sequencer.wantResistance(5);
    rig.sequencer.wantPower(100.0f);
    rig.run(2.0f);
    ASSERT_EQ(rig.written.size(), 3u);
    EXPECT_EQ(rig.sequencer.acknowledgedPower(), 100.0f);

    rig.sequencer.disconnected();
    // A new value makes resistance the kind last asked, so after the reconnection power goes
    // first, although it was originally the later of the two.
    rig.sequencer.wantResistance(10);  // asked while the machine is away
    rig.run(2.0f);
    EXPECT_EQ(rig.written.size(), 3u);

    rig.sequencer.connected(everything());
    // What the previous connection acknowledged says nothing about this one. That is why the
    // unchanged 100 W is written again.
    EXPECT_TRUE(std::isnan(rig.sequencer.acknowledgedPower()));
    rig.run(3.0f);
    EXPECT_EQ(rig.writtenBytes(3), (std::vector<Bytes>{kControl, {0x05, 0x64, 0x00}, {0x04, 0x64}}));

    // A setting under way when the machine went is written on the next connection.
    rig.machine = [](const Bytes& b) { return b[0] == 0x11 ? kSilent : kOk; };
    rig.sequencer.wantGrade(2.9f);
    // Shorter than the response limit, so the grade is still under way when the link goes and has
    // not yet counted as failed.
    rig.run(1.0f);
    rig.sequencer.disconnected();
    rig.machine = [](const Bytes&) { return kOk; };
    rig.sequencer.connected(everything());
    const std::size_t before = rig.written.size();
    rig.run(3.0f);
    const Bytes grade = bytesOf(simulationRequest(0.0f, 2.9f));
    // Confirms that the grade was written on the old connection, so its appearance below is a
    // second write.
    EXPECT_EQ(rig.written[before - 1].bytes, grade);
    EXPECT_EQ(rig.writtenBytes(before),
              (std::vector<Bytes>{kControl, {0x05, 0x64, 0x00}, {0x04, 0x64}, grade}));
}

}  // namespace

namespace {

TEST(ControlSequencer, AMachineToBeStartedIsStartedOnceControlIsGrantedAndAgainAfterAReset) {
    Rig rig;
    MachineControl control = everything();
    // Puts one start command between the grant of control and the first setting.
    control.startFirst = true;
    rig.sequencer.connected(control);
    rig.sequencer.wantPower(150.0f);
    rig.run(1.0f);
    const Bytes start = {0x07};
    EXPECT_EQ(rig.writtenBytes(), (std::vector<Bytes>{kControl, start, bytesOf(targetPowerRequest(150.0f))}));

    // A refused start is not asked again: the settings go on.
    Rig refusing;
    // Refuses only the start, opcode 0x07, with the result "failed".
    refusing.machine = [](const Bytes& b) { return b[0] == 0x07 ? std::uint8_t{0x04} : kOk; };
    refusing.sequencer.connected(control);
    refusing.sequencer.wantPower(150.0f);
    refusing.sequencer.wantGrade(2.0f);
    refusing.run(2.0f);
    // Unlike a setting, which gets a second attempt after this result, the start is written once
    // and the power follows.
    EXPECT_EQ(refusing.writtenBytes(),
              (std::vector<Bytes>{kControl, start, bytesOf(targetPowerRequest(150.0f)),
                                  bytesOf(simulationRequest(0.0f, 2.0f))}));

    // After a reset: control, the start and the newest wish again.
    rig.sequencer.onReset();
    rig.run(1.0f);
    // Skips the three writes checked at the top of the test.
    EXPECT_EQ(rig.writtenBytes(3),
              (std::vector<Bytes>{kControl, start, bytesOf(targetPowerRequest(150.0f))}));
}

TEST(ControlSequencer, OnlyARequestControlLeftUnansweredCountsAsALockUp) {
    Rig silent;
    silent.machine = [](const Bytes& b) { return b[0] == 0x00 ? kSilent : kOk; };
    silent.sequencer.connected(everything());
    silent.sequencer.wantPower(100.0f);
    // Ends shortly after the response limit: late enough for the timeout to be counted, too early
    // for a second Request Control.
    silent.run(ControlSequencer::kResponseLimit + 0.5f);
    EXPECT_EQ(silent.sequencer.controlTimeouts(), 1u);

    // A write the link refused, or a refusal by the machine, is no lock-up.
    for (std::uint8_t result : {kWriteRefused, std::uint8_t{0x04}}) {
        Rig refused;
        refused.machine = [&](const Bytes& b) { return b[0] == 0x00 ? result : kOk; };
        refused.sequencer.connected(everything());
        refused.sequencer.wantPower(100.0f);
        // Same duration as for the silent machine, so the different count can only come from the
        // kind of failure.
        refused.run(ControlSequencer::kResponseLimit + 0.5f);
        // The cast prints the code as a number; a std::uint8_t would be streamed as a character.
        EXPECT_EQ(refused.sequencer.controlTimeouts(), 0u) << int(result);
    }
}

}  // namespace
