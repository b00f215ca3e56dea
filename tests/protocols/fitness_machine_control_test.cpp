// The fitness machine's control point requests and responses, its status
// notifications, and its feature and resistance range characteristics.
#include "protocols/fitness_machine_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocols/fitness_machine_features.h"
#include "protocols/fitness_test_bytes.h"

using namespace kx;
using namespace kx::test;

namespace {

Bytes bytesOf(const ControlPointRequest& r) { return Bytes(r.bytes, r.bytes + r.length); }

TEST(ControlPointRequest, BytesOfEachRequest) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        ControlPointRequest request;
        Bytes bytes;
    };
    const Case cases[] = {
        {"request control", requestControlRequest(), {0x00}},
        {"reset", resetRequest(), {0x01}},
        {"start", startOrResumeRequest(), {0x07}},
        {"resistance 12.3 as u8", targetResistanceRequest(12.3f, ResistanceWidth::U8), {0x04, 0x7B}},
        {"resistance 12.3 as s16", targetResistanceRequest(12.3f, ResistanceWidth::S16), {0x04, 0x7B, 0x00}},
        {"resistance 30 as s16", targetResistanceRequest(30.0f, ResistanceWidth::S16), {0x04, 0x2C, 0x01}},
        {"u8 resistance clamped up", targetResistanceRequest(30.0f, ResistanceWidth::U8), {0x04, 0xFF}},
        {"u8 resistance clamped down", targetResistanceRequest(-1.0f, ResistanceWidth::U8), {0x04, 0x00}},
        {"s16 resistance below 0", targetResistanceRequest(-1.0f, ResistanceWidth::S16), {0x04, 0xF6, 0xFF}},
        {"resistance NaN", targetResistanceRequest(nan, ResistanceWidth::U8), {0x04, 0x00}},
        {"power 200 W", targetPowerRequest(200.0f), {0x05, 0xC8, 0x00}},
        {"power rounded", targetPowerRequest(149.6f), {0x05, 0x96, 0x00}},
        {"power clamped", targetPowerRequest(1e6f), {0x05, 0xFF, 0x7F}},
        {"grade 2.90 %", simulationRequest(0.0f, 2.9f), {0x11, 0x00, 0x00, 0x22, 0x01, 0x28, 0x33}},
        {"downhill -4 % into a 1.5 m/s wind",
         simulationRequest(-1.5f, -4.0f),
         {0x11, 0x24, 0xFA, 0x70, 0xFE, 0x28, 0x33}},
        {"own coefficients",
         simulationRequest(0.0f, 0.0f, 0.0033f, 0.6f),
         {0x11, 0x00, 0x00, 0x00, 0x00, 0x21, 0x3C}},
        {"grade clamped", simulationRequest(0.0f, 400.0f), {0x11, 0x00, 0x00, 0xFF, 0x7F, 0x28, 0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytesOf(c.request), c.bytes);
    }
}

TEST(ControlPointResponse, OpAndResult) {
    struct Case {
        const char* name;
        Bytes bytes;
        FitnessDecode status;
        std::uint8_t op, result;
    };
    const Case cases[] = {
        {"simulation taken", {0x80, 0x11, 0x01}, FitnessDecode::Ok, 0x11, 0x01},
        {"resistance refused as invalid", {0x80, 0x04, 0x03}, FitnessDecode::Ok, 0x04, 0x03},
        {"power not supported", {0x80, 0x05, 0x02}, FitnessDecode::Ok, 0x05, 0x02},
        {"control not permitted", {0x80, 0x05, 0x05}, FitnessDecode::Ok, 0x05, 0x05},
        {"response parameter", {0x80, 0x13, 0x01, 0x10, 0x00}, FitnessDecode::ExtraBytes, 0x13, 0x01},
        {"not a response", {0x11, 0x00, 0x00}, FitnessDecode::Invalid, 0, 0},
        {"cut", {0x80, 0x04}, FitnessDecode::Truncated, 0, 0},
        {"nothing", {}, FitnessDecode::Truncated, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlPointResponse r;
        EXPECT_EQ(decodeExact(decodeControlPointResponse, c.bytes, r), c.status);
        EXPECT_EQ(r.requestOp, c.op);
        EXPECT_EQ(r.result, c.result);
    }
}

TEST(MachineStatus, EachStatusAndItsParameter) {
    struct Case {
        const char* name;
        Bytes bytes;
        FitnessDecode status;
        std::uint8_t opcode;
    };
    const Case cases[] = {
        {"reset", {0x01}, FitnessDecode::Ok, kFtmsStatusReset},
        {"paused", {0x02, 0x02}, FitnessDecode::Ok, kFtmsStatusStoppedOrPaused},
        {"stopped, cut", {0x02}, FitnessDecode::Truncated, kFtmsStatusStoppedOrPaused},
        {"safety key", {0x03}, FitnessDecode::Ok, kFtmsStatusStoppedBySafetyKey},
        {"started", {0x04}, FitnessDecode::Ok, kFtmsStatusStartedOrResumed},
        {"resistance 5.0, u8", {0x07, 0x32}, FitnessDecode::Ok, kFtmsStatusTargetResistanceChanged},
        {"resistance 5.0, s16", {0x07, 0x32, 0x00}, FitnessDecode::Ok, kFtmsStatusTargetResistanceChanged},
        {"resistance, cut", {0x07}, FitnessDecode::Truncated, kFtmsStatusTargetResistanceChanged},
        {"power -20 W", {0x08, 0xEC, 0xFF}, FitnessDecode::Ok, kFtmsStatusTargetPowerChanged},
        {"power, cut", {0x08, 0xEC}, FitnessDecode::Truncated, kFtmsStatusTargetPowerChanged},
        {"simulation 2.90 %",
         {0x12, 0x00, 0x00, 0x22, 0x01, 0x28, 0x33},
         FitnessDecode::Ok,
         kFtmsStatusSimulationChanged},
        {"simulation, cut",
         {0x12, 0x00, 0x00, 0x22, 0x01, 0x28},
         FitnessDecode::Truncated,
         kFtmsStatusSimulationChanged},
        {"control permission lost", {0xFF}, FitnessDecode::Ok, kFtmsStatusControlPermissionLost},
        {"control lost and a stray byte",
         {0xFF, 0x00},
         FitnessDecode::ExtraBytes,
         kFtmsStatusControlPermissionLost},
        {"another status, unread", {0x05, 0xE8, 0x03}, FitnessDecode::Ok, 0x05},
        {"nothing", {}, FitnessDecode::Truncated, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FitnessMachineStatus s;
        EXPECT_EQ(decodeExact(decodeMachineStatus, c.bytes, s), c.status);
        EXPECT_EQ(s.opcode, c.opcode);
    }

    FitnessMachineStatus s;
    decodeExact(decodeMachineStatus, {0x02, 0x02}, s);
    EXPECT_EQ(s.stopOrPause, 2);
    decodeExact(decodeMachineStatus, {0x07, 0x32}, s);
    EXPECT_FLOAT_EQ(s.targetResistance, 5.0f);
    decodeExact(decodeMachineStatus, {0x07, 0x2C, 0x01}, s);
    EXPECT_FLOAT_EQ(s.targetResistance, 30.0f);
    decodeExact(decodeMachineStatus, {0x08, 0xEC, 0xFF}, s);
    EXPECT_EQ(s.targetPower, -20);
    decodeExact(decodeMachineStatus, {0x12, 0x18, 0xFC, 0x22, 0x01, 0x28, 0x33}, s);
    EXPECT_FLOAT_EQ(s.simulation.windSpeed, -1.0f);
    EXPECT_FLOAT_EQ(s.simulation.grade, 2.9f);
    EXPECT_FLOAT_EQ(s.simulation.rollingResistance, 0.004f);
    EXPECT_FLOAT_EQ(s.simulation.windResistance, 0.51f);
}

TEST(MachineFeatures, WhatTheMachineMeasuresAndTakes) {
    // Cadence, resistance level, heart rate, power; resistance, power and simulation targets.
    const Bytes trainer = {0x82, 0x44, 0x00, 0x00, 0x0C, 0x20, 0x00, 0x00};
    FitnessMachineFeatures f;
    ASSERT_EQ(decodeExact(decodeMachineFeatures, trainer, f), FitnessDecode::Ok);
    EXPECT_TRUE(f.reportsCadence() && f.reportsResistanceLevel() && f.reportsHeartRate() && f.reportsPower());
    EXPECT_TRUE(f.takesTargetResistance() && f.takesTargetPower() && f.takesSimulation());

    // Only simulation: a grade is all it takes.
    ASSERT_EQ(decodeExact(decodeMachineFeatures, {0x02, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00}, f),
              FitnessDecode::Ok);
    EXPECT_TRUE(f.reportsCadence());
    EXPECT_FALSE(f.reportsPower() || f.takesTargetResistance() || f.takesTargetPower());
    EXPECT_TRUE(f.takesSimulation());

    for (std::size_t n = 0; n < trainer.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(decodeExact(decodeMachineFeatures, prefix(trainer, n), f), FitnessDecode::Truncated);
        EXPECT_FALSE(f.takesSimulation());
    }
    EXPECT_EQ(decodeExact(decodeMachineFeatures, trainer + Bytes{0}, f), FitnessDecode::ExtraBytes);
}

TEST(ResistanceRange, TenthsOfTheMachinesLevel) {
    struct Case {
        const char* name;
        Bytes bytes;
        FitnessDecode status;
        float minimum, maximum, increment;
    };
    const Case cases[] = {
        {"1.0 to 24.0 in steps of 1",
         {0x0A, 0x00, 0xF0, 0x00, 0x0A, 0x00},
         FitnessDecode::Ok,
         1.0f,
         24.0f,
         1.0f},
        {"negative minimum", {0x9C, 0xFF, 0x64, 0x00, 0x01, 0x00}, FitnessDecode::Ok, -10.0f, 10.0f, 0.1f},
        {"no step named", {0x00, 0x00, 0xE8, 0x03, 0x00, 0x00}, FitnessDecode::Ok, 0.0f, 100.0f, 0.0f},
        {"one level", {0x0A, 0x00, 0x0A, 0x00, 0x0A, 0x00}, FitnessDecode::Ok, 1.0f, 1.0f, 1.0f},
        {"minimum above maximum", {0xF0, 0x00, 0x0A, 0x00, 0x0A, 0x00}, FitnessDecode::Invalid, 0, 0, 0},
        {"cut", {0x0A, 0x00, 0xF0, 0x00, 0x0A}, FitnessDecode::Truncated, 0, 0, 0},
        {"a spare byte",
         {0x0A, 0x00, 0xF0, 0x00, 0x0A, 0x00, 0x00},
         FitnessDecode::ExtraBytes,
         1.0f,
         24.0f,
         1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResistanceLevelRange r;
        EXPECT_EQ(decodeExact(decodeResistanceRange, c.bytes, r), c.status);
        EXPECT_FLOAT_EQ(r.minimum, c.minimum);
        EXPECT_FLOAT_EQ(r.maximum, c.maximum);
        EXPECT_FLOAT_EQ(r.increment, c.increment);
    }
}

TEST(ResistanceRange, TheGamesLevelsSpreadOverTheMachinesRange) {
    struct Case {
        const char* name;
        ResistanceLevelRange range;
        std::uint8_t level;
        float expected;
    };
    const Case cases[] = {
        {"lowest", {1.0f, 24.0f, 1.0f}, 0, 1.0f},
        {"highest", {1.0f, 24.0f, 1.0f}, 25, 24.0f},
        {"12.04 onto a whole level", {1.0f, 24.0f, 1.0f}, 12, 12.0f},
        {"12.96 onto a whole level", {1.0f, 24.0f, 1.0f}, 13, 13.0f},
        {"above 25 counts as 25", {1.0f, 24.0f, 1.0f}, 200, 24.0f},
        {"tenths", {0.0f, 100.0f, 0.1f}, 1, 4.0f},
        {"no increment named", {-10.0f, 10.0f, 0.0f}, 5, -6.0f},
        {"the nearest step would be above the maximum", {0.0f, 10.0f, 3.0f}, 25, 9.0f},
        {"steps counted from the minimum", {0.5f, 10.0f, 2.0f}, 10, 4.5f},
        {"one level only", {5.0f, 5.0f, 1.0f}, 17, 5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(machineResistanceFor(c.level, c.range), c.expected, 1e-4f);
    }
}

}  // namespace
