#include "protocols/ble_link.h"

#include "core/diagnostics.h"
#include "core/sensor_record.h"
#include "protocols/answer_watchdog.h"
#include "protocols/bgapi_messages.h"
#include "protocols/ble_event_fields.h"
#include "protocols/ble_scan_filter.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_update.h"
#include "protocols/fitness_advertising.h"
#include "protocols/fitness_choices.h"

namespace kx {

namespace {

constexpr float kBringUpLimit = 900.0f;
constexpr float kStatusPollInterval = 15.0f;
constexpr float kLfidRequestInterval = 10.0f;
constexpr std::uint8_t kNotificationsOn[2] = {0x01, 0x00};

using namespace ble_event;

// Payload offsets (the rows of bgapi_messages.tsv).
namespace completed {
constexpr int kConnection = 0, kHandle = 3, kSize = 5;
}
namespace value {
constexpr int kConnection = 0, kHandle = 1, kArray = 4, kSize = 5;
}
namespace attributes {
constexpr int kConnection = 0, kHandle = 2, kSize = 7;
}
namespace disconnected {
constexpr int kSize = 3;
}

// The response record on handle 31: count, status, code, data.
constexpr std::uint32_t kLfidSize = 22;
constexpr std::uint32_t kResponseDataOffset = 3;

// The watchdog runs while the link is brought up with the port there.
bool bringingUp(BleState s) { return s == Starting || s == Connecting; }

// The dongle's first connection, where the project's own bike is (or a
// connection left by an earlier run of the link would be); a standard
// device's own connection when the link holds one, which need not be the
// first beside a strap.
void sendDisconnect(std::uint8_t held = kNoConnection) {
    bgapiSend(kCommandConnectionDisconnect, held == kNoConnection ? 0 : held);
}
void sendEndProcedure() { bgapiSend(kCommandGapEndProcedure); }
void sendSetMode() { bgapiSend(kCommandGapSetMode, 0, 0); }
void sendStopSoftTimer() { bgapiSend(kCommandHardwareSetSoftTimer, 0, 0, 0); }

}  // namespace

bool BleLink::move(BleState from, BleState to) { return bleState.raw().compare_exchange_strong(from, to); }

// ---------------------------------------------------------------- host side

void BleLink::reset() {
    bikeIdentified.store(0);
    connectionHandle.store(kNoConnection);
    bleState.store(Idle);
    bikeUpdate().updateStep.store(NoUpdate);
    infoType.store(0);
    infoVersion.store(0);
    targetAddress.clear();
    responseStatus.store(0);
    standardService.store(0);
    deviceName.clear();
    fitnessScan_.forget();
    resetTransfer();
    bgapiResetReceiver();
    bgapiForgetUnanswered();
    answerWatchdog_.forget();
}

namespace {

// An all-zero or absent address names no bike: the scan then takes any accepted one.
void storeAddress(SharedBytes<6>& into, const std::uint8_t* address) {
    bool named = false;
    if (address != nullptr)
        for (int i = 0; i < 6; ++i) named = named || address[i] != 0;
    if (named)
        into.copyFrom(address);
    else
        into.clear();
}

}  // namespace

void BleLink::startLink(const std::uint8_t* address) {
    times.linkStartTime.store(times.currentTime.load());
    bikeIdentified.store(0);
    dropUpdateRequest();
    storeAddress(targetAddress, address);
    bleState.store(Starting);
    // A transfer still under way ends as a failed update: a restart in its
    // middle (a protocol error), or one that comes between a disconnection
    // taking the link out of Updating on the reader and that handler's own
    // cut-off. Whichever takes the step first reports the failure, once.
    endUpdateCutOff();
    const bool standard = standardService.raw().exchange(0) != 0;
    const std::uint8_t held = connectionHandle.raw().exchange(kNoConnection);
    bgapiForgetUnanswered();
    bgapiTakeMessageCutShort();  // whatever was cut short before, this start begins afresh
    sendDisconnect(standard ? held : kNoConnection);
}

void BleLink::startLink(const std::uint8_t* address, const std::uint8_t* wanted) {
    storeAddress(wantedAddress, wanted);
    startLink(address);
}

void BleLink::restartLink() {
    std::uint8_t identity[6];
    if (connectedBike().bikeIdentity.allZero())
        wantedAddress.copyTo(identity);
    else
        connectedBike().bikeIdentity.copyTo(identity);
    startLink(identity);
}

void BleLink::cutOff() {
    BleState s = bleState.load();
    while (s != Idle && !bleState.raw().compare_exchange_weak(s, Idle)) {
    }
    bikeIdentified.store(0);
    dropUpdateRequest();
    connectionHandle.store(kNoConnection);
    if (s == Updating) endUpdateCutOff();
}

void BleLink::supervise(bool portAway) {
    // Taken even while the port is away: its return restarts the link anyway.
    const bool cutShort = bgapiTakeMessageCutShort();
    if (portAway) return;  // nothing could reach the dongle; the link restarts when the port is back
    const BleState s = bleState.load();
    const float now = times.currentTime.load();
    const bool overdue = answerWatchdog_.overdue(now, bgapiTraffic(), bringingUp(s));
    if (s == Idle) {
        if (move(Idle, Starting)) restartLink();
        return;
    }
    if (overdue && move(s, Starting)) {
        // Whatever the receiver was in the middle of is not a message.
        bgapiRequestReceiverReset();
        restartLink();
        return;
    }
    // The dongle takes the next bytes as the rest of the message cut short;
    // a new bring-up, watched for its answers, puts it back into a known
    // condition. An update under way has lost a part of its image: it failed.
    if (cutShort && s != Closing && move(s, Starting)) {
        if (s == Updating) endUpdateCutOff();
        restartLink();
        return;
    }
    // A standard device's attribute procedure (or control point write) that
    // never ends: the device is looked for again.
    if ((s == Connecting || s == Streaming) && standardDevice() && session.overdue(now) &&
        move(s, Starting)) {
        diag("Fitness device did not answer: looking again\n");
        restartLink();
        return;
    }
    const float started = times.linkStartTime.load();
    if (started != 0.0f && now - kBringUpLimit > started && bringingUp(s) && move(s, Starting)) restartLink();
}

void LinkTimes::reset() {
    currentTime.store(0.0f);
    lastRecordTime.store(0.0f);
    linkStartTime.store(0.0f);
    lfidRequestTime = 0.0f;
}

void BleLink::poll(float time, bool portAway) {
    times.currentTime.store(time);
    answerWatchdog_.observe(time, bgapiTraffic(), bringingUp(bleState.load()) && !portAway);
    const float lastRecord = times.lastRecordTime.load();
    if (lastRecord != 0.0f && time - kStatusPollInterval > lastRecord) {
        times.lastRecordTime.store(time);
        if (!portAway && bleState.load() == Streaming)
            bgapiSend(kCommandConnectionGetStatus, connectionHandle.load());
    }
    if (portAway || bleState.load() == Updating) return;
    // Asked on any other state and connection, until the bike has answered.
    if (connectedBike().typeThreeBike.load() && !lfidPresent() &&
        time - kLfidRequestInterval > times.lfidRequestTime) {
        times.lfidRequestTime = time;
        const std::uint8_t request = kLfidCode;
        bleWriteAttribute(connectionHandle.load(), kCommandHandle, &request, 1);
    }
}

void BleLink::close() {
    BleState s = bleState.load();
    do {
        if (s == Idle || s == Closing) return;
    } while (!bleState.raw().compare_exchange_weak(s, Closing));
    sendDisconnect(standardDevice() ? connectionHandle.load() : kNoConnection);
}

void bleWriteAttribute(std::uint8_t connection, std::uint16_t handle, const std::uint8_t* value,
                       std::uint8_t length) {
    bgapiSend(kCommandAttclientAttributeWrite, connection, handle, length, value);
}

void bleConnectDirect(const std::uint8_t* address, std::uint8_t addressType) {
    // Connection interval 40-60 ms, supervision timeout 2.56 s, no latency.
    bgapiSend(kCommandGapConnectDirect, address, addressType, 32, 48, 256, 0);
}

bool BleLink::takesCommands(bool portAway, std::uint8_t& connection) {
    // Identified first (acquire): the type it read is then this bike's.
    if (portAway || !bikeIdentified.raw().load(std::memory_order_acquire)) return false;
    if (!connectedBike().typeThreeBike.load() || bleState.load() != Streaming) return false;
    connection = connectionHandle.load();
    return connection != kNoConnection;
}

// ---------------------------------------------------------------- the bike's data

void BleLink::deliverRecord(const std::uint8_t* data, std::uint32_t length) {
    const std::int32_t expected = recordHandOver().expectedLength.load();
    if (static_cast<std::int64_t>(length) != expected || expected > kSensorRecordCapacity) {
        diag("Z1! %d %d\n", static_cast<int>(length), static_cast<int>(expected));
        return;
    }
    for (std::int32_t i = 0; i < expected; ++i) recordHandOver().sensorRecord[i] = data[i];
    times.lastRecordTime.store(times.currentTime.load());
    completeSensorRecord(expected);
}

void BleLink::identifyBike(const std::uint8_t* address, std::int32_t type, std::int32_t version) {
    // Whatever the link went through before (a reconnection, the bike's
    // restart after an update), its counter is not to be stepped from the old one.
    restartCounterMemory();
    connectedBike().bikeIdentity.copyFrom(address);
    connectedBike().gyroBike.store(type == 2);
    connectedBike().hardwareType.store(type);
    connectedBike().typeThreeBike.store(type == 3);
    connectedBike().firmwareVersion.store(version);
    recordHandOver().expectedLength.store(type == 2 ? 3 : 8);
    times.linkStartTime.store(0.0f);
    bikeIdentified.raw().store(1, std::memory_order_release);
    chooseFirmwareImage(type, version);
}

void BleLink::storeLfid(const std::uint8_t* data) {
    diag("Set lfid\n");
    connectedBike().lfid.copyFrom(data);
}

// A response record from the bike (Streaming): its status, and the LFID when it carries one.
void BleLink::takeResponseRecord(BgapiPayload::Array record) {
    // Byte 0 must be below the length; the status byte must be there.
    if (record.length < 2 || record.data[0] >= record.length) return;
    const std::uint8_t status = record.data[1];
    responseStatus.store(status);
    if (record.length < 3 || record.data[2] != kLfidCode || status != 0) return;
    if (record.length < kResponseDataOffset + kLfidSize) return;  // a short LFID would be half stale
    storeLfid(record.data + kResponseDataOffset);
}

// ---------------------------------------------------------------- handlers
// Result codes of responses are never looked at: a failed step moves the chain on all the same.

void BleLink::onDisconnectResponse() {
    const BleState s = bleState.load();
    if (s == Starting || s == Closing) sendEndProcedure();
}

void BleLink::onEndProcedureResponse() {
    const BleState s = bleState.load();
    if (s == Starting || s == Closing) sendSetMode();
}

void BleLink::onSetModeResponse() {
    const BleState s = bleState.load();
    if (s == Starting || s == Closing) sendStopSoftTimer();
}

void BleLink::onSetSoftTimerResponse() {
    const BleState s = bleState.load();
    if (s == Starting)
        bgapiSend(kCommandGapSetScanParameters, 200, 200, 1);
    else if (s == Closing)
        move(Closing, Idle);
}

void BleLink::onSetScanParametersResponse() {
    if (bleState.load() == Starting) bgapiSend(kCommandGapDiscover, 1);
}

// The answer to the read of handle 32: the bike's info is complete.
void BleLink::onReadByHandleResponse() {
    if (bleState.load() != Streaming) return;
    std::uint8_t address[6];
    targetAddress.copyTo(address);
    identifyBike(address, infoType.load(), infoVersion.load());
}

void BleLink::onScanResponse(BgapiPayload payload) {
    if (bleState.load() != Starting || !payload.holds(scan::kSize)) return;
    if (!acceptOwnBike(payload)) acceptStandardDevice(payload);
}

// True when the packet was one of the project's own bikes' the scan accepts.
bool BleLink::acceptOwnBike(BgapiPayload payload) {
    if (payload.u8(scan::kPacketType) != kConnectableUndirected) return false;
    const std::uint8_t* sender = payload.bytes() + scan::kSender;
    if (!targetAddress.allZero())
        for (int i = 0; i < 6; ++i)
            if (sender[i] != targetAddress[i]) return false;
    const BgapiPayload::Array data = payload.array(scan::kData);
    if (!advertisesAcceptedService(data.data, data.length)) return false;
    if (!move(Starting, Connecting)) return true;
    standardService.store(0);
    targetAddress.copyFrom(sender);
    bleConnectDirect(sender, payload.u8(scan::kAddressType));
    return true;
}

void BleLink::acceptStandardDevice(BgapiPayload payload) {
    const std::uint32_t wanted = fitnessChoices().acceptedProfiles.load() & kBikeServices;
    if (wanted == 0) return;
    std::uint8_t only[6];
    targetAddress.copyTo(only);
    const FitnessScan::Choice choice = fitnessScan_.consider(payload, wanted, only);
    if (choice.device == nullptr || !move(Starting, Connecting)) return;
    standardService.store(choice.service);
    deviceName.copyFrom(reinterpret_cast<const std::uint8_t*>(choice.device->fitness.name));
    targetAddress.copyFrom(choice.device->address);
    // Its own address type: public and random addresses both connect.
    bleConnectDirect(choice.device->address, choice.device->addressType);
}

std::int32_t hardwareTypeOfService(std::uint32_t service) {
    switch (service) {
        case kFitnessMachineService:
            return KXHardwareFitnessMachine;
        case kCyclingPowerService:
            return KXHardwarePowerMeter;
        default:
            return KXHardwareSpeedCadence;
    }
}

void BleLink::afterSessionEvent() {
    if (bleState.load() != Connecting) return;
    const FitnessSession::Stage stage = session.stage();
    std::uint8_t address[6];
    targetAddress.copyTo(address);
    if (stage == FitnessSession::Streaming) {
        // Identified before it streams: the host never sees a streaming link
        // with the last device's identity.
        identifyBike(address, hardwareTypeOfService(standardService.load()), -1);
        move(Connecting, Streaming);
    } else if (stage == FitnessSession::Failed && move(Connecting, Starting)) {
        // The session printed why. The scan goes on without this device.
        fitnessScan_.passOver(address);
        std::uint8_t wanted[6];
        wantedAddress.copyTo(wanted);
        startLink(wanted);
    }
}

void BleLink::onGroupFound(BgapiPayload payload) {
    if (!standardDevice() || bleState.load() != Connecting) return;
    session.onGroupFound(payload);
    afterSessionEvent();
}

void BleLink::onCommandResponse(BgapiPayload payload) {
    const BleState s = bleState.load();
    if (!standardDevice() || (s != Connecting && s != Streaming)) return;
    session.onCommandResponse(payload, times.currentTime.load());
    afterSessionEvent();
}

void BleLink::onInformationFound(BgapiPayload payload) {
    if (!standardDevice() || bleState.load() != Connecting) return;
    session.onInformationFound(payload);
    afterSessionEvent();
}

void BleLink::onConnectionStatus(BgapiPayload payload) {
    if (!payload.holds(status::kSize)) return;
    const std::uint8_t connection = payload.u8(status::kConnection);
    const std::uint8_t flags = payload.u8(status::kFlags);
    const BleState s = bleState.load();
    if (s == Connecting && standardDevice() && (flags & kConnected) && (flags & kCompleted)) {
        connectionHandle.store(connection);
        session.begin(connection, standardService.load(), times.currentTime.load());
    } else if (s == Connecting && (flags & kConnected) && (flags & kCompleted)) {
        bleWriteAttribute(connection, kSensorSwitchHandle, kNotificationsOn, 2);
        connectionHandle.store(connection);
    } else if (s == Streaming && !(flags & kConnected)) {
        move(Streaming, Idle);
    } else if (s == Starting && (flags & kConnected) && (flags & kCompleted)) {
        // A connection asked for before the link restarted has come up: its
        // bike no longer advertises, and the scan would never find it again.
        bgapiSend(kCommandConnectionDisconnect, connection);
    }
}

void BleLink::onConnectionDisconnected(BgapiPayload payload) {
    if (!payload.holds(disconnected::kSize)) return;
    const BleState s = bleState.load();
    if (s != Connecting && s != Streaming && s != Updating) return;
    // The bike's restart after the end code lands here too: Done ends well.
    if (move(s, Idle) && s == Updating) endUpdateCutOff();
}

void BleLink::onProcedureCompleted(BgapiPayload payload) {
    if (!payload.holds(completed::kSize)) return;
    const std::uint8_t connection = payload.u8(completed::kConnection);
    const std::uint16_t handle = payload.u16(completed::kHandle);
    const BleState s = bleState.load();
    if (standardDevice()) {
        if (s != Connecting && s != Streaming) return;
        session.onProcedureCompleted(payload, times.currentTime.load());
        afterSessionEvent();
    } else if (s == Connecting) {
        if (handle == kSensorSwitchHandle) {
            bgapiSend(kCommandAttclientReadByHandle, connection, kInfoHandle);
        } else if (handle == kResponseSwitchHandle) {
            // Its response, which identifies the bike, is handled in Streaming.
            bgapiSend(kCommandAttclientReadByHandle, connection, kResponseSwitchHandle);
            move(Connecting, Streaming);
        }
    } else if (s == Updating) {
        updateWriteAcknowledged(*this, handle);
    }
}

void BleLink::onAttributeValue(BgapiPayload payload) {
    if (!payload.holds(value::kSize)) return;
    const std::uint8_t connection = payload.u8(value::kConnection);
    const std::uint16_t handle = payload.u16(value::kHandle);
    const BgapiPayload::Array v = payload.array(value::kArray);
    const BleState s = bleState.load();
    if (standardDevice()) {
        if (s != Connecting && s != Streaming) return;
        const float now = times.currentTime.load();
        const std::uint32_t decoded = session.readings.notifications.load();
        session.onAttributeValue(payload, now);
        // A decoded notification keeps the link's status poll quiet, as a record does.
        if (session.readings.notifications.load() != decoded) times.lastRecordTime.store(now);
        afterSessionEvent();
    } else if (s == Connecting && handle == kInfoHandle) {
        // A short info value leaves the missing bytes 0.
        infoType.store(v.length > 0 ? v.data[0] : 0);
        infoVersion.store(v.length > 1 ? v.data[1] : 0);
        bleWriteAttribute(connection, kResponseSwitchHandle, kNotificationsOn, 2);
    } else if (s == Streaming && handle == kSensorHandle) {
        deliverRecord(v.data, v.length);
    } else if (s == Streaming && handle == kResponseHandle) {
        takeResponseRecord(v);
    } else if (s == Updating && handle == kResponseHandle) {
        if (v.length >= 2 && v.data[0] < v.length) updateStatusReceived(*this, v.data[1]);
    }
}

// A remote write to the dongle's own attribute 17 asks the dongle to reboot
// into its upgrade mode. Only the bike the link connected to may ask: the
// dongle would vanish as a serial port.
void BleLink::onAttributesValue(BgapiPayload payload) {
    if (!payload.holds(attributes::kSize)) return;
    const std::uint8_t connection = payload.u8(attributes::kConnection);
    if (payload.u16(attributes::kHandle) != kCommandHandle) return;
    const std::uint8_t own = connectionHandle.load();
    if (own == kNoConnection || connection != own) return;
    bgapiSend(kCommandSystemReset, 1);
}

}  // namespace kx
