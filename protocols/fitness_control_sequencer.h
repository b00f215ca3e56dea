#pragma once
// What goes to a fitness machine's control point, and when. The game's wishes
// (a resistance level, a target power, a grade) come at any time; this turns
// them into one control point request at a time, with Request Control first,
// and learns from each response. Pure: it returns the request to write and is
// told what came back. Host thread only; nothing allocates.
//
// Time limits:
//   - A request unanswered after kResponseLimit (3 s), or whose write the link
//     refused, counts as unanswered. A setting is then written once more; a
//     second failure gives it up (the same value asked again sends nothing; a
//     new value or the next connection does).
//   - Request Control is never written again at once: after it fails (no
//     answer, a refused write, any result but Success) the next one waits
//     kControlBackOff (10 s) from the failure and goes only while a setting
//     waits, so a machine that locks up on it (never answers) gets one every
//     13 s at most, reconnections included. One line says so, once per
//     connection.
//   - No request within kRequestSpacing (250 ms) of the previous one, Request
//     Control and retries included: at most 4 a second.
//
// Which value wins:
//   - Per kind (resistance, power, grade) only the newest wish counts; the
//     same value asked again changes nothing, whatever became of it.
//   - Kinds waiting together go out in the order they were last asked, so the
//     machine ends in the mode the game asked last.
//   - A setting equal, as written, to the one last acknowledged for its kind
//     on this connection is not written. A new connection or a machine reset
//     has lost every setting: the newest wish of each kind goes out once again.
//   - "Not supported" for an op is kept for the connection and said in one
//     line; wishes needing it are then dropped quietly. A level falls back to
//     a grade when resistance is refused so and simulation is there.
//   - Control not permitted: control is asked again and the setting written
//     once more. A resistance refused as an invalid parameter is written once
//     in the other width (u8 / s16) while no width has worked on this
//     connection; the width that works is kept (resistanceWidth(), which the
//     owner may hand to the same machine's next connection).
#include <cstdint>
#include <limits>

#include "protocols/fitness_machine_control.h"
#include "protocols/fitness_machine_features.h"

namespace kx {

// What the connected machine can be set to (from its features and range).
struct MachineControl {
    bool resistance = false;  // takes Set Target Resistance
    bool power = false;       // takes Set Target Power
    bool simulation = false;  // takes Set Indoor Bike Simulation Parameters
    ResistanceLevelRange range;
    // The width to write resistance in first: U8 unless this machine is
    // known to take only S16.
    ResistanceWidth resistanceWidth = ResistanceWidth::U8;
    // Start or Resume (op 0x07) once control is granted, before the first
    // setting: some machines report zeros until they are started.
    bool startFirst = false;
};

// A machine that has simulation but no resistance setting rides the game's
// level as a grade: 0..25 onto 0..kGradeAtTopLevel %.
inline constexpr float kGradeAtTopLevel = 10.0f;
float gradeForLevel(std::uint8_t level);

class ControlSequencer {
public:
    static constexpr float kResponseLimit = 3.0f;
    static constexpr float kControlBackOff = 10.0f;
    static constexpr float kRequestSpacing = 0.25f;

    // A machine connected (or connected again) that can do `control`; nothing
    // under way, control not held.
    void connected(const MachineControl& control);
    // The machine went: what is wanted stays wanted and goes out on the next
    // connection.
    void disconnected();

    // The game's wishes (any time, connected or not). Only the newest of each
    // kind counts; a value that is not a number is ignored.
    void wantResistance(std::uint8_t level);  // 0..25 (above 25 counts as 25)
    void wantPower(float watts);
    void wantGrade(float percent);

    // Per frame, while connected: the request to write now, if any.
    bool next(float now, ControlPointRequest& out);
    // The machine's indicated response; one for another op than the request
    // under way (a late answer) is ignored.
    void onResponse(const ControlPointResponse& response, float now);
    // Machine status 0xFF (control lost): control is asked again before the
    // next operation; what the machine holds is left as it is.
    void onControlLost();
    // Machine status 0x01 (reset): control lost and the machine's settings
    // gone, so control is asked again and each kind's newest wish goes again.
    void onReset();
    // The write of the request under way was refused by the link (an ATT
    // error): it counts as unanswered.
    void onWriteFailed(float now);

    // What the machine acknowledged (result Success) on this connection, per
    // op; NaN while none. Resistance in the machine's units; a level ridden as
    // a grade shows as the grade.
    float acknowledgedResistance() const;
    float acknowledgedPower() const;
    float acknowledgedGrade() const;
    // The resistance width in use (the one that worked, once one has).
    ResistanceWidth resistanceWidth() const { return width_; }
    bool controlHeld() const { return controlHeld_; }
    // Request Controls that went unanswered (no response within the limit),
    // since construction: a machine that locks up on it.
    std::uint32_t controlTimeouts() const { return controlTimeouts_; }

private:
    enum Kind : std::uint8_t { kResistanceWish, kPowerWish, kGradeWish, kKinds };
    enum Setting : std::uint8_t { kResistanceOp, kPowerOp, kSimulationOp, kSettings };

    // A setting as it would be written: the op and its value, rounded to the
    // field's resolution (machine units, W, %).
    struct Target {
        Setting setting = kResistanceOp;
        float value = 0;
    };

    struct Wish {
        bool asked = false;
        float value = 0;          // as the game asked it (a level for resistance)
        std::uint32_t order = 0;  // when it was last asked, for the order of sending
        bool pending = false;     // still to be written
        bool retried = false;     // its one extra write is spent
        bool acknowledged = false;
        Target acknowledgedAs;
    };

    struct UnderWay {
        bool active = false;
        bool control = false;  // Request Control, else a setting of `kind`
        bool start = false;    // Start or Resume, else a setting of `kind`
        Kind kind = kResistanceWish;
        Target target;
        ResistanceWidth width = ResistanceWidth::U8;
        bool otherWidth = false;  // the write in the other width after an invalid parameter
        float sentAt = 0;
    };

    void want(Kind kind, float value);
    bool resolve(Kind kind, Target& out) const;
    ControlPointRequest requestFor(const Target& target) const;
    // The request under way ended without an answer: no response within the
    // limit (`timedOut`), or the link refused its write.
    void unanswered(float now, bool timedOut);
    void controlFailed(float now);
    void settingFailed(Kind kind);
    void reportUnsupported(Setting setting);
    void forgetSettings();

    bool connected_ = false;
    MachineControl control_;
    bool supported_[kSettings] = {};
    bool reported_[kSettings] = {};
    static constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
    float acknowledged_[kSettings] = {kNone, kNone, kNone};

    Wish wishes_[kKinds];
    std::uint32_t asked_ = 0;

    bool controlHeld_ = false;
    bool controlRefused_ = false;  // the last Request Control failed: back off from refusedAt_
    bool controlReported_ = false;
    float refusedAt_ = 0;
    bool started_ = false;  // Start or Resume went (or is not wanted) since control was granted
    std::uint32_t controlTimeouts_ = 0;

    ResistanceWidth width_ = ResistanceWidth::U8;
    bool widthProven_ = false;
    bool nextInOtherWidth_ = false;

    UnderWay underWay_;
    bool sentAny_ = false;
    float lastSentAt_ = 0;
};

}  // namespace kx
