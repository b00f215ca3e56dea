#include "frame_csv.h"

#include <cstdio>

#include "ride_text.h"

namespace kxmonitor {

namespace {

void add(std::string& row, const char* text) {
    if (!row.empty()) row += ',';
    row += text;
}

void addFloat(std::string& row, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    add(row, text);
}

void addInt(std::string& row, long value) { add(row, std::to_string(value).c_str()); }

// A FitnessData value; empty while the device reports it unknown (-1).
void addKnown(std::string& row, float value) {
    if (value == -1.0f)
        add(row, "");
    else
        addFloat(row, value);
}

void addOptional(std::string& row, const std::optional<float>& value) {
    if (value)
        addFloat(row, *value);
    else
        add(row, "");
}

// Text that may hold a comma or a quote (a device's name), quoted as CSV readers expect.
void addText(std::string& row, const std::string& text) {
    if (text.find_first_of(",\"") == std::string::npos) {
        add(row, text.c_str());
        return;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    add(row, quoted.c_str());
}

}  // namespace

std::string csvHeader() {
    return "time,recordAge,stale,recordTime,pulseTime,heartRate,voltage,speed,cadence,updateProgress,"
           "crankCount,analogInput,linkKind,hardwareType,firmwareVersion,"
           "button0,button1,button2,button3,button4,button5,button6,button7,button8,button9,"
           "connected,identity,lfid,lean,"
           "motion_heading,motion_yawRate,motion_turn,motion_pitch,motion_roll,motion_speed,motion_turnInput,"
           "motion_pitchDegrees,motion_yawDegrees,motion_rollDegrees,motion_velocityX,motion_velocityY,"
           "motion_velocityZ,motion_positionX,motion_positionY,motion_positionZ,motion_slopeFactor,"
           "motion_lifted,"
           "acceptedProfiles,fitness_connected,fitness_profiles,fitness_name,fitness_controllable,fitness_"
           "power,"
           "fitness_cadence,fitness_deviceSpeed,fitness_distance,fitness_heartRate,fitness_resistanceLevel,"
           "fitness_strapConnected,fitness_strapName,sentGrade,sentTargetPower\n";
}

std::string csvRow(const MonitorFrame& f) {
    const BikeState& b = f.bike;
    const MotionOutput& m = f.motion;
    std::string row;
    addFloat(row, f.time);
    if (f.recordAge)
        addFloat(row, *f.recordAge);
    else
        add(row, "");
    addInt(row, f.stale ? 1 : 0);
    for (float v : {b.recordTime, b.pulseTime, b.heartRate, b.voltage, b.speed}) addFloat(row, v);
    addFloat(row, cadenceRpm(b.speed));
    addFloat(row, b.updateProgress);
    for (std::int32_t v : {b.crankCount, b.analogInput, b.linkKind, b.hardwareType, b.firmwareVersion})
        addInt(row, v);
    for (bool pressed : buttonsOf(b)) addInt(row, pressed ? 1 : 0);
    addInt(row, b.connected);
    add(row, f.identity.c_str());
    add(row, lfidText(f.lfid).value_or("").c_str());
    addFloat(row, f.lean);
    for (float v : {m.heading, m.yawRate, m.turn, m.pitch, m.roll, m.speed, m.turnInput, m.pitchDegrees,
                    m.yawDegrees, m.rollDegrees, m.velocityX, m.velocityY, m.velocityZ, m.positionX,
                    m.positionY, m.positionZ, m.slopeFactor})
        addFloat(row, v);
    addInt(row, m.lifted);
    const FitnessData& d = f.fitness;
    addInt(row, f.acceptedProfiles);
    addInt(row, f.fitnessConnected ? 1 : 0);
    addInt(row, d.profiles);
    addText(row, deviceNameText(d.name));
    addInt(row, d.controllable);
    for (float v : {d.power, d.cadence, d.deviceSpeed, d.distance, d.heartRate, d.resistanceLevel})
        addKnown(row, v);
    addInt(row, d.strapConnected);
    addText(row, deviceNameText(d.strapName));
    addOptional(row, f.sentGrade);
    addOptional(row, f.sentTargetPower);
    row += '\n';
    return row;
}

}  // namespace kxmonitor
