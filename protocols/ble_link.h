#pragma once
// The wireless link above BGAPI: scan, connect, identify, stream, supervise.
// One BleLink per connection through the dongle, each a state machine driven
// by the BGAPI handlers on the reader thread and by the per-frame calls on
// the host's thread.
#include <cstdint>
#include <span>

#include "core/shared.h"
#include "protocols/answer_watchdog.h"
#include "protocols/bgapi.h"
#include "protocols/fitness_scan.h"
#include "protocols/fitness_session.h"

namespace kx {

enum BleState : std::int32_t {
    Idle = 0,        // no link; the next KXUpdateBike starts one
    Starting = 1,    // the dongle is put into a known condition, then scans
    Connecting = 2,  // a bike was accepted: connect, notifications on, read its info
    Streaming = 5,   // connected and identified; records flow
    Updating = 6,    // a firmware update runs
    Closing = 7,     // KXCloseBike is taking the link down
};

// The bike's attribute handles.
inline constexpr std::uint16_t kCommandHandle = 17;
inline constexpr std::uint16_t kInfoHandle = 21;
inline constexpr std::uint16_t kSensorHandle = 24;
inline constexpr std::uint16_t kSensorSwitchHandle = 25;
inline constexpr std::uint16_t kFirmwareDataHandle = 28;
inline constexpr std::uint16_t kResponseHandle = 31;
inline constexpr std::uint16_t kResponseSwitchHandle = 32;
// Command codes written to the command attribute.
inline constexpr std::uint8_t kResistanceCode = 57;
inline constexpr std::uint8_t kHeadsetCode = 58;
inline constexpr std::uint8_t kLfidCode = 0x3B;
inline constexpr std::uint8_t kNoConnection = 0xFF;

// The times of one link, on the host's clock.
struct LinkTimes {
    Shared<float> currentTime;     // host's thread: time of the latest frame's poll
    Shared<float> lastRecordTime;  // both: when the last record was delivered
    Shared<float> linkStartTime;   // both: when the link last started (0: identified)
    float lfidRequestTime = 0.0f;  // host's thread: when the bike was last asked for its LFID

    // KXInit: every timer 0.
    void reset();
};

// One BLE connection through the dongle: its state machine, its handle, the
// bike it looks for and found, and its timers. Driven by the BGAPI handlers
// on the reader thread (routed here by connection handle) and by the
// per-frame calls on the host's thread. Each field says which thread writes it.
class BleLink {
public:
    Shared<BleState> bleState{Idle};                       // both
    Shared<std::uint8_t> connectionHandle{kNoConnection};  // both
    SharedBytes<6> targetAddress{};       // both: the only address the scan accepts; all zero: any
    SharedBytes<6> wantedAddress{};       // host's thread: the bike asked for at connect; all zero: any
    Shared<std::uint8_t> infoType;        // reader thread (cleared by reset)
    Shared<std::uint8_t> infoVersion;     // reader thread (cleared by reset)
    Shared<std::int32_t> responseStatus;  // reader thread (cleared by reset); the update reads it
    // Both: the bike on the link has identified itself (set with release
    // after its type and version); cleared whenever the link starts or is cut off.
    Shared<std::uint8_t> bikeIdentified;
    LinkTimes times;
    // A standard fitness device on the link: the one FitnessService bit it is
    // ridden through; 0 for the project's own bikes. Reader thread (chosen by
    // the scan; cleared when the link starts).
    Shared<std::uint32_t> standardService;
    SharedBytes<32> deviceName{};  // reader thread: the standard device's advertised name, NUL-terminated
    FitnessSession session;  // reader thread: the standard device's connection; the host reads its readings

    // Connect: the dongle was opened; put the link into its reset state.
    void reset();
    // Either thread: a transition made only from the state it was decided on, so
    // that the other thread's transition made in between is never undone.
    bool move(BleState from, BleState to);
    // Starts (or restarts) the link; `address` is the wanted bike or null.
    void startLink(const std::uint8_t* address);
    // Connect: starts the link towards `wanted` (null or all zero: any bike) and
    // remembers it for restarts.
    void startLink(const std::uint8_t* address, const std::uint8_t* wanted);
    // Restarts the link with the bike that last identified itself, or else the
    // one asked for at connect.
    void restartLink();
    // Reader thread, when the port is released or lost: the link counts as down
    // (Idle, the bike not ready); an update under way ends as a failed update.
    void cutOff();
    // Host thread, first wireless step of KXUpdateBike: restarts the link when it
    // is idle, its bring-up stalls or a message to the dongle was cut short; does
    // nothing while the port is away (released for background or lost).
    void supervise(bool portAway);
    // Host thread, the wireless link's last step of KXUpdateBike: takes `time` as
    // currentTime. While the port is away it sends nothing; while Updating no
    // LFID request goes out.
    void poll(float time, bool portAway);
    // Host thread, from KXCloseBike.
    void close();
    // Host thread: a bike command can reach the bike now: the port is there, the
    // link streams (no update holds the command attribute) with a bike of
    // hardware type 3 identified on it. Then `connection` is its connection.
    bool takesCommands(bool portAway, std::uint8_t& connection);

    // What the link does with the bike's data (reader thread).
    void deliverRecord(const std::uint8_t* data, std::uint32_t length);
    void identifyBike(const std::uint8_t* address, std::int32_t type, std::int32_t version);
    void storeLfid(const std::uint8_t* data);

    // The BGAPI handlers, one per message it acts on (reader thread).
    void onDisconnectResponse();
    void onEndProcedureResponse();
    void onSetModeResponse();
    void onSetSoftTimerResponse();
    void onSetScanParametersResponse();
    void onReadByHandleResponse();
    void onScanResponse(BgapiPayload payload);
    void onConnectionStatus(BgapiPayload payload);
    void onConnectionDisconnected(BgapiPayload payload);
    void onProcedureCompleted(BgapiPayload payload);
    void onAttributeValue(BgapiPayload payload);
    void onAttributesValue(BgapiPayload payload);
    void onGroupFound(BgapiPayload payload);
    void onInformationFound(BgapiPayload payload);
    // A standard device's answer to an attribute command (its session's).
    void onCommandResponse(BgapiPayload payload);

private:
    void takeResponseRecord(BgapiPayload::Array record);
    bool acceptOwnBike(BgapiPayload payload);
    void acceptStandardDevice(BgapiPayload payload);
    // After each event the standard device's session took: identifies the
    // device once its bring-up is done, or passes it over when it failed.
    void afterSessionEvent();
    bool standardDevice() const { return standardService.load() != 0; }

    FitnessScan fitnessScan_;  // reader thread (cleared at connect)

    AnswerWatchdog answerWatchdog_;  // host's thread only
};

// The plugin's BLE links, the bike's first; today that is the only one.
// Defined with the plugin object, the one instance behind the exports.
// Transitional: code here reaches that instance through these accessors
// until its callers hand the link down by reference.
BleLink& bikeBleLink();
std::span<BleLink* const> bleLinks();

// BikeState.hardwareType of a standard device ridden through `service`.
std::int32_t hardwareTypeOfService(std::uint32_t service);

// gap_connect_direct to `address` of `addressType` (0 public, 1 random),
// with the connection parameters every link uses.
void bleConnectDirect(const std::uint8_t* address, std::uint8_t addressType);

// attclient_attribute_write(connection, handle, value) of `length` bytes.
void bleWriteAttribute(std::uint8_t connection, std::uint16_t handle, const std::uint8_t* value,
                       std::uint8_t length);

// The bike link's calls by their former names, for the link and ride code.
inline void resetLinkTimers() { bikeBleLink().times.reset(); }
inline void bleReset() { bikeBleLink().reset(); }
inline bool moveLink(BleState from, BleState to) { return bikeBleLink().move(from, to); }
inline void bleStartLink(const std::uint8_t* address) { bikeBleLink().startLink(address); }
inline void bleStartLink(const std::uint8_t* address, const std::uint8_t* wanted) {
    bikeBleLink().startLink(address, wanted);
}
inline void bleRestartLink() { bikeBleLink().restartLink(); }
inline void bleCutOff() { bikeBleLink().cutOff(); }
inline void bleSupervise(bool portAway) { bikeBleLink().supervise(portAway); }
inline void blePoll(float time, bool portAway) { bikeBleLink().poll(time, portAway); }
inline void bleClose() { bikeBleLink().close(); }
inline bool bleTakesCommands(bool portAway, std::uint8_t& connection) {
    return bikeBleLink().takesCommands(portAway, connection);
}

}  // namespace kx
