#pragma once
// The wireless link above BGAPI: scan, connect, identify, stream, supervise.
// One state machine driven by the BGAPI handlers on the reader thread and by
// the per-frame calls on the host's thread.
#include <cstdint>

#include "plugin/shared.h"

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

// ---- link variables, shared by both threads ----
extern Shared<BleState> bleState;
extern Shared<std::uint8_t> connectionHandle;
extern SharedBytes<6> targetAddress;  // all zero: any address
extern SharedBytes<6> wantedAddress;  // the bike asked for at connect; all zero: any
extern Shared<std::uint8_t> infoType;
extern Shared<std::uint8_t> infoVersion;
extern Shared<std::int32_t> responseStatus;
// The bike on the link has identified itself (set with release after its
// type and version); cleared whenever the link starts or is cut off.
extern Shared<std::uint8_t> bikeIdentified;

// ---- link timers, on the host's clock ----
extern Shared<float> currentTime;      // time of the latest frame's poll
extern Shared<float> lastRecordTime;   // when the last record was delivered
extern Shared<float> linkStartTime;    // when the link last started (0: identified)
extern Shared<float> lfidRequestTime;  // when the bike was last asked for its LFID

// KXInit: every timer 0.
void resetLinkTimers();

// ---- hooks, installed by bleReset; a handler calls one only when set ----
// (The BGAPI output hook is installed where the dongle's connection is made.)
using RecordHook = void (*)(const std::uint8_t* data, std::uint32_t length);
using BikeInfoHook = void (*)(const std::uint8_t* address, std::int32_t type, std::int32_t version);
using LfidHook = void (*)(const std::uint8_t* data);
extern Shared<RecordHook> recordHook;
extern Shared<BikeInfoHook> bikeInfoHook;
extern Shared<LfidHook> lfidHook;

// Connect: the dongle was opened; put the link into its reset state.
void bleReset();
// Either thread: a transition made only from the state it was decided on, so
// that the other thread's transition made in between is never undone.
bool moveLink(BleState from, BleState to);
// Starts (or restarts) the link; `address` is the wanted bike or null.
void bleStartLink(const std::uint8_t* address);
// Connect: starts the link towards `wanted` (null or all zero: any bike) and
// remembers it for restarts.
void bleStartLink(const std::uint8_t* address, const std::uint8_t* wanted);
// Restarts the link with the bike that last identified itself, or else the
// one asked for at connect.
void bleRestartLink();
// Reader thread, when the port is released or lost: the link counts as down
// (Idle, the bike not ready); an update under way ends as a failed update.
void bleCutOff();
// Host thread, first wireless step of KXUpdateBike: restarts the link when it
// is idle, its bring-up stalls or a message to the dongle was cut short; does
// nothing while the port is away (released for background or lost).
void bleSupervise(bool portAway);
// Host thread, the wireless link's last step of KXUpdateBike: takes `time` as
// currentTime. While the port is away it sends nothing; while Updating no
// LFID request goes out.
void blePoll(float time, bool portAway);
// Host thread, from KXCloseBike.
void bleClose();
// Host thread: a bike command can reach the bike now: the port is there, the
// link streams (no update holds the command attribute) with a bike of
// hardware type 3 identified on it. Then `connection` is its connection.
bool bleTakesCommands(bool portAway, std::uint8_t& connection);
// attclient_attribute_write(connection, handle, value) of `length` bytes.
void bleWriteAttribute(std::uint8_t connection, std::uint16_t handle, const std::uint8_t* value,
                       std::uint8_t length);

// The hook functions (reader thread).
void deliverRecord(const std::uint8_t* data, std::uint32_t length);
void identifyBike(const std::uint8_t* address, std::int32_t type, std::int32_t version);
void storeLfid(const std::uint8_t* data);

}  // namespace kx
