#pragma once
// One standard fitness device's connection through the dongle, from the
// moment it is up: GATT discovery (primary services, then the characteristics
// and their client configurations within the ridden service), the machine's
// read-once values, the client configurations written, then the stream of
// notifications turned into readings. The reader thread drives it with the
// connection's attclient events; the host's thread reads what it publishes
// (the stage, the readings, the control hand-over, the time limit) and
// writes the machine's control point.
//
// One attribute procedure at a time: each is sent only once the one before
// it has ended (its procedure_completed, or for a successful read by handle
// its attribute_value), and each has kFitnessProcedureSeconds to end.
#include <cstdint>

#include "core/shared.h"
#include "protocols/bgapi.h"
#include "protocols/fitness_cadence.h"
#include "protocols/fitness_gatt_discovery.h"
#include "protocols/fitness_indoor_bike_data.h"
#include "protocols/fitness_machine_control.h"
#include "protocols/fitness_machine_features.h"

namespace kx {

// Host seconds an attribute procedure (a control point write too) may take
// before the connection counts as stuck; a bring-up takes about 15 of them,
// each one or a few connection intervals.
inline constexpr float kFitnessProcedureSeconds = 5.0f;
// The wheel a power meter's or a speed sensor's wheel revolutions are turned
// into speed and distance with: 700 x 23C, 2.096 m around.
inline constexpr float kWheelCircumferenceMetres = 2.096f;
// At most one line about malformed notifications per this many seconds.
inline constexpr float kMalformedLineSeconds = 10.0f;
// FitnessSession::connection() while it has none.
inline constexpr std::uint8_t kNoSessionConnection = 0xFF;

// What a device's notifications said, for the host's thread. The reader thread
// stores each value, then bumps `notifications` with release.
struct FitnessReadings {
    Shared<float> power{-1.0f};    // W
    Shared<float> cadence{-1.0f};  // rpm as last computed
    // Host time of the last new crank event (or cadence report); the host applies the 2 s rule.
    Shared<float> lastCadenceTime{0.0f};
    Shared<std::int32_t> crankEighths{0};  // 8 x revolutions counted, or integrated from the cadence
    Shared<float> deviceSpeed{-1.0f};  // km/h (IBD speed, or CSC / power-meter wheel with a 2.096 m wheel)
    Shared<float> distance{-1.0f};     // m since the connection
    Shared<float> heartRate{-1.0f};    // bpm (strap, or the machine's own field)
    Shared<float> resistanceLevel{-1.0f};
    Shared<std::uint16_t> lastRrInterval{0};  // 1/1024 s, newest RR sent; 0: none
    Shared<float> recordTime{0.0f};           // host time of the last decoded notification
    Shared<std::uint32_t> notifications{0};   // decoded so far; stored with release after the values
    void reset();
};

// Reader -> host: control point responses and control-ending statuses.
struct ControlHandover {
    Shared<std::uint32_t> responses{0};  // stored with release after op and result
    Shared<std::uint8_t> responseOp{0};
    Shared<std::uint8_t> responseResult{0};
    Shared<std::uint32_t> controlLost{0};    // Machine Status 0xFF (control lost) seen
    Shared<std::uint32_t> resets{0};         // Machine Status 0x01 (reset) seen
    Shared<std::uint32_t> writeFailures{0};  // a control point write's procedure ended with an error
    void reset();
};

class FitnessSession {
public:
    // Discovering: the services, then the ridden one's characteristics; Reading:
    // the machine's feature and range; Configuring: the client configurations;
    // Failed: the device lacks or refused what riding it needs (one line said
    // so), and the link drops the connection.
    enum Stage : std::uint8_t { Idle, Discovering, Reading, Configuring, Streaming, Failed };

    // Reader thread: `connection` is up; ride it through `service`, one FitnessService bit
    // (kHeartRateService for a strap). Resets everything and sends the first procedure.
    void begin(std::uint8_t connection, std::uint32_t service, float now);
    // Reader thread: the connection went (or the link restarts): Idle.
    void end();

    // The connection's attclient events (reader thread); events of another connection are ignored.
    void onGroupFound(BgapiPayload payload);
    void onInformationFound(BgapiPayload payload);
    void onProcedureCompleted(BgapiPayload payload, float now);
    void onAttributeValue(BgapiPayload payload, float now);
    // The response (connection, result) to one of the session's attclient
    // commands, or to a control point write: a result other than 0 means the
    // procedure never started, and it ends as procedure_completed with that
    // error would end it. Reader thread.
    void onCommandResponse(BgapiPayload payload, float now);

    // Host thread: the procedure under way has passed its time limit (the link then drops the connection).
    bool overdue(float now) const;
    Stage stage() const;              // acquire
    std::uint8_t connection() const;  // kNoSessionConnection while Idle
    std::uint32_t service() const;

    // Host-readable once Streaming (Shared fields inside): what the machine can be set to and its range.
    bool controllable() const;  // resistance, power or simulation settable AND a control point with its CCCD
    FitnessMachineFeatures features() const;
    ResistanceLevelRange resistanceRange() const;

    FitnessReadings readings;
    ControlHandover control;

    // Host thread: one write with response to the control point; false unless
    // Streaming with a control point whose indications are on, and while the
    // previous write has not ended. This form starts the write's time limit
    // at the next overdue() call; the other at `now`.
    bool writeControlPoint(const ControlPointRequest& request);
    bool writeControlPoint(const ControlPointRequest& request, float now);

private:
    // The procedure under way, reader thread.
    enum class Step : std::uint8_t { None, Groups, Information, ReadFeature, ReadRange, Configure };

    void send(Step step, float now);
    void readNext(Step after, float now);
    void configureNext(float now);
    void procedureEnded(std::uint16_t result, float now);
    void stream();
    void fail(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void takeReadValue(const std::uint8_t* value, std::uint8_t length, float now);
    void dispatch(FitnessCharacteristic c, const std::uint8_t* value, std::uint8_t length, float now);
    void takeBikeData(const std::uint8_t* value, std::uint8_t length, float now);
    void takeCyclingPower(const std::uint8_t* value, std::uint8_t length, float now);
    void takeSpeedCadence(const std::uint8_t* value, std::uint8_t length, float now);
    void takeHeartRate(const std::uint8_t* value, std::uint8_t length, float now);
    void takeMachineStatus(const std::uint8_t* value, std::uint8_t length, float now);
    void takeControlResponse(const std::uint8_t* value, std::uint8_t length, float now);
    void takeCrank(const RevolutionData& crank, float now);
    void takeWheel(const RevolutionData& wheel, float now);
    void published(float now);
    void dropMalformed(const char* what, float now);
    bool ours(BgapiPayload payload) const;

    // Both threads: published by the reader (the stage with release, last);
    // the host reads them.
    Shared<Stage> stage_{Idle};
    Shared<std::uint8_t> connection_{kNoSessionConnection};
    Shared<std::uint32_t> service_{0};
    Shared<bool> procedureActive_{
        false};  // reader: a bring-up procedure is under way (release after its start)
    Shared<float> procedureStart_{0.0f};  // reader: when it was sent
    Shared<std::uint32_t> machineFeatures_{0};
    Shared<std::uint32_t> targetSettings_{0};
    Shared<float> rangeMinimum_{0.0f};
    Shared<float> rangeMaximum_{0.0f};
    Shared<float> rangeIncrement_{0.0f};
    Shared<bool> controllable_{false};
    Shared<std::uint16_t> controlPointHandle_{0};  // 0: no control point with its indications on
    // The control point write under way: set by the host when it sends one,
    // cleared by the reader when it ends (and by begin and end).
    Shared<bool> writePending_{false};
    // Host only: when that write was sent; negative: at the next overdue() look.
    mutable Shared<float> writeStart_{0.0f};

    // Reader thread only.
    GattTable table_;
    Step step_ = Step::None;
    std::uint16_t procedureHandle_ = 0;  // the handle a read or a configuration write is about
    FitnessCharacteristic configuring_[3] = {};
    std::uint8_t configureCount_ = 0;
    std::uint8_t configureNext_ = 0;
    bool controlPointOn_ = false;  // its indications were enabled
    FitnessMachineFeatures features_;
    ResistanceLevelRange range_;
    IndoorBikeAssembler assembler_;
    RevolutionCounter crank_;
    RevolutionCounter wheel_;
    CadenceIntegrator integrator_;
    bool distanceStarted_ = false;
    std::uint32_t lastTotalDistance_ = 0;  // m, as the machine last sent it
    std::uint32_t distance_ = 0;           // m since the connection, from the machine's totals
    // Malformed notifications: dropped since the last line, and that line's time.
    std::uint32_t dropped_ = 0;
    bool dropLineShown_ = false;
    float dropLineTime_ = 0.0f;
};

}  // namespace kx
