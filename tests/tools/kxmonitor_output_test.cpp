// What scripts and plots get from the monitor: the JSON line and the CSV row of a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "console_output.h"
#include "frame_csv.h"
#include "frame_json.h"
#include "ride_text.h"

namespace kxmonitor {
namespace {

// A wireless bike of type 3 at one revolution per second, button 3 down, with an LFID, mid-update.
MonitorFrame ridingFrame() {
    MonitorFrame f;
    f.time = 12.5;
    f.bike.recordTime = 12.48f;
    f.bike.pulseTime = 12.1f;
    f.bike.heartRate = 71.5f;
    f.bike.voltage = 3.3f;
    f.bike.speed = 6.462f;
    f.bike.updateProgress = 0.25f;
    f.bike.crankCount = 200;
    f.bike.analogInput = 2048;
    f.bike.linkKind = BleDongle;
    f.bike.hardwareType = 3;
    f.bike.firmwareVersion = 7;
    f.bike.button3 = 1;
    f.bike.connected = 1;
    f.identity = "001FA0FF0910";
    f.lfid.bytes[0] = 0xAB;
    f.lfid.halfWord = 0x0201;
    f.lean = -0.25f;
    f.linkOpen = true;
    f.recordAge = 0.02;
    f.stale = false;
    f.motion.heading = -std::numbers::pi_v<float> / 2;
    f.motion.speed = 5.5f;
    f.motion.pitchDegrees = 1.5f;
    f.motion.rollDegrees = -2.0f;
    f.motion.velocityX = 0.1f;
    f.motion.lifted = 1;
    f.update.observe(0.25f, 10.0);
    f.update.observe(0.5f, 20.0);
    f.status = "Riding.";
    return f;
}

// A CSV line's cells as a reader takes them: a quoted cell may hold commas and doubled quotes.
std::vector<std::string> splitCells(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            cells.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

// The ride frame with a fitness machine and a strap connected, two of its values unknown.
MonitorFrame fitnessFrame() {
    MonitorFrame f = ridingFrame();
    f.bike.hardwareType = KXHardwareFitnessMachine;
    f.acceptedProfiles = KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE;
    f.fitnessConnected = true;
    f.fitness.profiles = KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE;
    f.fitness.power = 212.0f;
    f.fitness.cadence = 88.5f;
    f.fitness.deviceSpeed = 31.25f;
    f.fitness.distance = -1.0f;
    f.fitness.heartRate = 131.0f;
    f.fitness.resistanceLevel = -1.0f;
    f.fitness.controllable = 1;
    f.fitness.strapConnected = 1;
    std::strcpy(f.fitness.name, "Smart, \"Trainer\"");
    std::strcpy(f.fitness.strapName, "HRM \xe2\x99");  // cut inside a character
    f.sentGrade = -1.5f;
    return f;
}

std::map<std::string, std::string> csvCells(const MonitorFrame& frame) {
    const auto names = splitCells(csvHeader());
    const auto values = splitCells(csvRow(frame));
    EXPECT_EQ(names.size(), values.size());
    std::map<std::string, std::string> cells;
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) cells[names[i]] = values[i];
    return cells;
}

TEST(FrameJson, IsOneLineWithTheRideInScriptFriendlyUnits) {
    const std::string line = frameJson(ridingFrame()).dump();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["linkKind"], 2);
    EXPECT_EQ(j["link"], "BLE dongle");
    EXPECT_EQ(j["connected"], true);
    EXPECT_EQ(j["identity"], "001FA0FF0910");
    EXPECT_EQ(j["hardwareType"], 3);
    EXPECT_EQ(j["firmwareVersion"], 7);
    EXPECT_EQ(j["stale"], false);
    EXPECT_NEAR(j["recordAge"].get<double>(), 0.02, 1e-9);
    EXPECT_NEAR(j["speed"].get<double>(), 6.462, 1e-6);
    EXPECT_NEAR(j["cadence"].get<double>(), 60.0, 1e-4);  // 6.462 units per revolution
    EXPECT_EQ(j["crankCount"], 200);
    EXPECT_EQ(j["buttons"],
              nlohmann::json::parse("[false,false,false,true,false,false,false,false,false,false]"));
    EXPECT_EQ(j["analogInput"], 2048);
    EXPECT_EQ(j["lfid"],
              "AB00000000000000000000000000000000000000"
              "0102");
    EXPECT_NEAR(j["motion"]["heading"].get<double>(), 270.0, 1e-4);
    EXPECT_NEAR(j["motion"]["speed"].get<double>(), 5.5, 1e-6);
    EXPECT_NEAR(j["motion"]["roll"].get<double>(), -2.0, 1e-6);
    EXPECT_EQ(j["update"]["state"], "running");
    EXPECT_NEAR(j["update"]["secondsLeft"].get<double>(), 20.0, 1e-9);  // 0.25 in 10 s, 0.5 to go
}

TEST(FrameJson, MissingValuesAreNullNotPlaceholders) {
    MonitorFrame f;                         // before any connection
    f.motion.pitchDegrees = std::nanf("");  // the motion model reports NaN for an impossible pitch
    const auto j = nlohmann::json::parse(frameJson(f).dump());
    EXPECT_TRUE(j["recordAge"].is_null());
    EXPECT_EQ(j["stale"], true);
    EXPECT_TRUE(j["lfid"].is_null());
    EXPECT_TRUE(j["update"]["secondsLeft"].is_null());
    EXPECT_EQ(j["update"]["state"], "none");
    EXPECT_TRUE(j["motion"]["pitch"].is_null());
}

TEST(FrameCsv, RowMatchesTheHeaderAndCoversEveryRecordField) {
    const auto cells = csvCells(ridingFrame());
    const std::vector<std::string> fields = {
        // BikeState
        "recordTime", "pulseTime", "heartRate", "voltage", "speed", "updateProgress", "crankCount",
        "analogInput", "linkKind", "hardwareType", "firmwareVersion", "button0", "button1", "button2",
        "button3", "button4", "button5", "button6", "button7", "button8", "button9", "connected", "identity",
        // MotionOutput
        "motion_heading", "motion_yawRate", "motion_turn", "motion_pitch", "motion_roll", "motion_speed",
        "motion_turnInput", "motion_pitchDegrees", "motion_yawDegrees", "motion_rollDegrees",
        "motion_velocityX", "motion_velocityY", "motion_velocityZ", "motion_positionX", "motion_positionY",
        "motion_positionZ", "motion_slopeFactor", "motion_lifted",
        // the monitor's own
        "time", "recordAge", "stale", "cadence", "lfid", "lean"};
    for (const auto& name : fields) EXPECT_EQ(cells.count(name), 1u) << name;
    EXPECT_EQ(cells.at("time"), "12.5");
    EXPECT_EQ(cells.at("linkKind"), "2");
    EXPECT_EQ(cells.at("button3"), "1");
    EXPECT_EQ(cells.at("button4"), "0");
    EXPECT_EQ(cells.at("identity"), "001FA0FF0910");
    EXPECT_EQ(cells.at("motion_lifted"), "1");
    EXPECT_EQ(cells.at("stale"), "0");
}

TEST(FrameJson, StandardDevicesComeAfterTheBikesFieldsWithUnknownsAsNull) {
    const auto j = nlohmann::ordered_json::parse(frameJson(fitnessFrame()).dump());
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    // A script that reads fields by position keeps working: the new ones are appended.
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys.front(), "time");
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{"status", "acceptedProfiles", "fitness"}));
    EXPECT_EQ(j["acceptedProfiles"], 9);
    const auto& d = j["fitness"];
    EXPECT_EQ(d["connected"], true);
    EXPECT_EQ(d["profiles"], 9);
    EXPECT_EQ(d["name"], "Smart, \"Trainer\"");
    EXPECT_EQ(d["strapName"], "HRM ??");
    EXPECT_EQ(d["controllable"], true);
    EXPECT_EQ(d["strapConnected"], true);
    EXPECT_EQ(d["power"], 212.0);
    EXPECT_EQ(d["cadence"], 88.5);
    EXPECT_EQ(d["deviceSpeed"], 31.25);
    EXPECT_EQ(d["heartRate"], 131.0);
    EXPECT_TRUE(d["distance"].is_null());
    EXPECT_TRUE(d["resistanceLevel"].is_null());
    EXPECT_EQ(d["sentGrade"], -1.5);
    EXPECT_TRUE(d["sentTargetPower"].is_null());
    // Before anything connects every reading is unknown, not 0.
    const auto none = nlohmann::json::parse(frameJson(MonitorFrame{}).dump())["fitness"];
    for (const char* name : {"power", "cadence", "deviceSpeed", "distance", "heartRate", "resistanceLevel"})
        EXPECT_TRUE(none[name].is_null()) << name;
}

TEST(FrameCsv, StandardDevicesComeAfterTheBikesColumnsAndNamesStayOneCell) {
    const auto header = splitCells(csvHeader());
    const auto lifted = std::find(header.begin(), header.end(), "motion_lifted");
    ASSERT_NE(lifted, header.end());
    EXPECT_EQ(std::vector<std::string>(lifted + 1, lifted + 3),
              (std::vector<std::string>{"acceptedProfiles", "fitness_connected"}));
    const auto cells = csvCells(fitnessFrame());
    EXPECT_EQ(cells.at("fitness_name"), "Smart, \"Trainer\"");
    EXPECT_EQ(cells.at("fitness_strapName"), "HRM ??");
    EXPECT_EQ(cells.at("fitness_power"), "212");
    EXPECT_EQ(cells.at("fitness_distance"), "");  // unknown
    EXPECT_EQ(cells.at("fitness_profiles"), "9");
    EXPECT_EQ(cells.at("fitness_controllable"), "1");
    EXPECT_EQ(cells.at("sentGrade"), "-1.5");
    EXPECT_EQ(cells.at("sentTargetPower"), "");
}

TEST(DeviceNameText, KeepsWellFormedUtf8AndMarksEverythingElse) {
    const struct {
        const char* bytes;
        const char* shown;
    } cases[] = {
        {"Trainer 7", "Trainer 7"},
        {"caf\xc3\xa9 \xe2\x99\xa5", "caf\xc3\xa9 \xe2\x99\xa5"},
        {"tab\there", "tab?here"},
        {"cut \xe2\x99", "cut ??"},
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong ?? ???"},
        {"surrogate \xed\xa0\x80", "surrogate ???"},
        {"beyond \xf4\x90\x80\x80", "beyond ????"},
        {"lone \x80", "lone ?"},
    };
    for (const auto& c : cases) {
        char name[32] = {};
        std::strcpy(name, c.bytes);
        EXPECT_EQ(deviceNameText(name), c.shown) << c.bytes;
    }
    // A name that fills the buffer without its NUL ends at the buffer.
    char full[32];
    std::memset(full, 'x', sizeof full);
    EXPECT_EQ(deviceNameText(full), std::string(32, 'x'));
}

TEST(FrameCsv, FloatsReadBackExactly) {
    MonitorFrame f = ridingFrame();
    f.bike.speed = 0.1f;
    f.motion.velocityX = -1.0e-7f;
    f.bike.recordTime = 16777.217f;
    const auto cells = csvCells(f);
    EXPECT_EQ(std::strtof(cells.at("speed").c_str(), nullptr), 0.1f);
    EXPECT_EQ(std::strtof(cells.at("motion_velocityX").c_str(), nullptr), -1.0e-7f);
    EXPECT_EQ(std::strtof(cells.at("recordTime").c_str(), nullptr), 16777.217f);
}

TEST(FrameCsv, AbsentValuesAreEmptyCells) {
    MonitorFrame f;  // no record yet, no LFID, no identity text
    const auto cells = csvCells(f);
    EXPECT_EQ(cells.at("recordAge"), "");
    EXPECT_EQ(cells.at("lfid"), "");
    EXPECT_EQ(cells.at("stale"), "1");
    EXPECT_EQ(cells.at("identity"), "");
}

// The screen's text on the way out: the bytes to a file or pipe, UTF-16 to a Windows console.
TEST(ConsoleOutput, ScreenTextToAFileIsTheBytesAsTheyAre) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string page = "\x1b[HSpeed 30s |\u2581\u2588| max\x1b[K\n";
    writeScreen(file, page);
    std::rewind(file);
    char text[128] = {};
    const std::size_t n = std::fread(text, 1, sizeof text, file);
    std::fclose(file);
    EXPECT_EQ(std::string(text, n), page);
}

#if defined(_WIN32)
TEST(ConsoleOutput, ScreenTextBecomesUtf16ForTheConsole) {
    EXPECT_EQ(wideText("|\u2581\u2585\u2588| 50.0%"), L"|\u2581\u2585\u2588| 50.0%");
    EXPECT_EQ(wideText("\x1b[K\n"), L"\x1b[K\n");
    EXPECT_EQ(wideText("a\xff"), L"a\ufffd");
    EXPECT_EQ(wideText(""), L"");
}
#endif

}  // namespace
}  // namespace kxmonitor
