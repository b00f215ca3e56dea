#include "frame_json.h"

#include "ride_text.h"

namespace kxmonitor {

namespace {

const char* phaseName(UpdateEstimate::Phase phase) {
    switch (phase) {
        case UpdateEstimate::Phase::Running:
            return "running";
        case UpdateEstimate::Phase::Done:
            return "done";
        case UpdateEstimate::Phase::Failed:
            return "failed";
        default:
            return "none";
    }
}

// A FitnessData value, null while the device reports it unknown (-1).
nlohmann::ordered_json known(float value) {
    return value == -1.0f ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
}

nlohmann::ordered_json optional(const std::optional<float>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json frameJson(const MonitorFrame& f) {
    const BikeState& b = f.bike;
    const MotionOutput& m = f.motion;
    nlohmann::ordered_json j;
    j["time"] = f.time;
    j["linkKind"] = b.linkKind;
    j["link"] = linkKindName(b.linkKind);
    j["linkOpen"] = f.linkOpen;
    j["connected"] = b.connected != 0;
    j["identity"] = f.identity;
    j["hardwareType"] = b.hardwareType;
    j["firmwareVersion"] = b.firmwareVersion;
    j["recordTime"] = b.recordTime;
    j["recordAge"] = f.recordAge ? nlohmann::ordered_json(*f.recordAge) : nlohmann::ordered_json(nullptr);
    j["stale"] = f.stale;
    j["speed"] = b.speed;
    j["cadence"] = cadenceRpm(b.speed);
    j["crankCount"] = b.crankCount;
    j["heartRate"] = b.heartRate;
    j["pulseTime"] = b.pulseTime;
    j["buttons"] = buttonsOf(b);
    j["voltage"] = b.voltage;
    j["analogInput"] = b.analogInput;
    const auto lfid = lfidText(f.lfid);
    j["lfid"] = lfid ? nlohmann::ordered_json(*lfid) : nlohmann::ordered_json(nullptr);
    j["lean"] = f.lean;
    j["motion"] = {
        {"heading", headingDegrees(m.heading)},
        {"speed", m.speed},
        {"pitch", m.pitchDegrees},
        {"roll", m.rollDegrees},
        {"yaw", m.yawDegrees},
        {"velocity", {m.velocityX, m.velocityY, m.velocityZ}},
    };
    const auto left = f.update.secondsLeft();
    j["update"] = {
        {"state", phaseName(f.update.phase())},
        {"progress", b.updateProgress},
        {"secondsLeft", left ? nlohmann::ordered_json(*left) : nlohmann::ordered_json(nullptr)},
    };
    j["status"] = f.status;
    const FitnessData& d = f.fitness;
    j["acceptedProfiles"] = f.acceptedProfiles;
    j["fitness"] = {
        {"connected", f.fitnessConnected},
        {"profiles", d.profiles},
        {"name", deviceNameText(d.name)},
        {"controllable", d.controllable != 0},
        {"power", known(d.power)},
        {"cadence", known(d.cadence)},
        {"deviceSpeed", known(d.deviceSpeed)},
        {"distance", known(d.distance)},
        {"heartRate", known(d.heartRate)},
        {"resistanceLevel", known(d.resistanceLevel)},
        {"strapConnected", d.strapConnected != 0},
        {"strapName", deviceNameText(d.strapName)},
        {"sentGrade", optional(f.sentGrade)},
        {"sentTargetPower", optional(f.sentTargetPower)},
    };
    return j;
}

}  // namespace kxmonitor
