#include "protocols/strap_link.h"

#include "core/diagnostics.h"
#include "protocols/bgapi_messages.h"
#include "protocols/ble_event_fields.h"
#include "protocols/ble_link.h"
#include "protocols/fitness_advertising.h"

namespace kx {

namespace {

// How long a chosen strap may take to connect.
constexpr float kConnectLimit = 10.0f;
// How long the end of a left-over connection is waited for.
constexpr float kDropLimit = 2.0f;

using namespace ble_event;
constexpr int kConnectionOffset = 0;

float frameTime() { return bikeBleLink().times.currentTime.load(); }

}  // namespace

void StrapLink::reset() {
    // No reader runs at connect.
    state.store(StrapState::Idle);
    connectionHandle.store(kNoStrap);
    staleConnection_.store(kNoStrap);
    disconnecting_.store(kNoStrap);
    address.clear();
    name.clear();
    scan_.forget();
}

void StrapLink::disconnect(std::uint8_t connection) {
    disconnecting_.store(connection);
    bgapiSend(kCommandConnectionDisconnect, connection);
}

void StrapLink::supervise(bool portAway, bool wanted, bool bikeStreaming, float now) {
    if (portAway) return;
    const StrapState s = state.load();
    const float since = since_.load();
    switch (s) {
        case StrapState::Idle: {
            if (!wanted || !bikeStreaming) return;
            const std::uint8_t stale = staleConnection_.raw().exchange(kNoStrap);
            if (stale != kNoStrap) {
                if (move(StrapState::Idle, StrapState::Dropping)) {
                    since_.store(now);
                    disconnect(stale);
                }
            } else if (move(StrapState::Idle, StrapState::Scanning)) {
                since_.store(now);
                bgapiSend(kCommandGapDiscover, 1);
            }
            return;
        }
        case StrapState::Dropping:
            if (now - since > kDropLimit) move(StrapState::Dropping, StrapState::Idle);
            return;
        case StrapState::Scanning:
            // The bike's link restarts: its bring-up takes the dongle's radio.
            if (!bikeStreaming || !wanted) move(StrapState::Scanning, StrapState::Idle);
            return;
        case StrapState::Connecting:
            if (now - since > kConnectLimit && move(StrapState::Connecting, StrapState::Idle))
                bgapiSend(kCommandGapEndProcedure);
            return;
        case StrapState::Configuring:
            if (session.overdue(now) && move(StrapState::Configuring, StrapState::Idle)) {
                const std::uint8_t connection = connectionHandle.raw().exchange(kNoStrap);
                diag("Heart-rate strap did not answer: looking for another\n");
                if (connection != kNoStrap) disconnect(connection);
            }
            return;
        case StrapState::Streaming:
            return;
    }
}

void StrapLink::close() {
    state.store(StrapState::Idle);
    const std::uint8_t connection = connectionHandle.raw().exchange(kNoStrap);
    if (connection != kNoStrap) disconnect(connection);
}

void StrapLink::cutOff() {
    state.store(StrapState::Idle);
    const std::uint8_t connection = connectionHandle.raw().exchange(kNoStrap);
    if (connection != kNoStrap) staleConnection_.store(connection);
    disconnecting_.store(kNoStrap);
}

bool StrapLink::holds(std::uint8_t connection) const {
    return connection != kNoStrap && connectionHandle.load() == connection;
}

bool StrapLink::claims(BgapiPayload status) const {
    if (state.load() != StrapState::Connecting || !status.holds(status::kSize)) return false;
    const std::uint8_t* named = status.bytes() + status::kAddress;
    for (int i = 0; i < 6; ++i)
        if (named[i] != address[i]) return false;
    return true;
}

bool StrapLink::awaitsDisconnectOf(std::uint8_t connection) const {
    return connection != kNoStrap && disconnecting_.load() == connection;
}

void StrapLink::onScanResponse(BgapiPayload payload) {
    const float now = frameTime();
    if (state.load() != StrapState::Scanning) return;
    const FitnessScan::Choice choice = scan_.consider(payload, kHeartRateService, nullptr);
    if (choice.device == nullptr || !move(StrapState::Scanning, StrapState::Connecting)) return;
    address.copyFrom(choice.device->address);
    name.copyFrom(reinterpret_cast<const std::uint8_t*>(choice.device->fitness.name));
    since_.store(now);
    bleConnectDirect(choice.device->address, choice.device->addressType);
}

void StrapLink::onConnectionStatus(BgapiPayload payload) {
    const float now = frameTime();
    if (!payload.holds(status::kSize)) return;
    const std::uint8_t connection = payload.u8(status::kConnection);
    const std::uint8_t flags = payload.u8(status::kFlags);
    if (claims(payload) && (flags & kConnected) && (flags & kCompleted)) {
        connectionHandle.store(connection);
        if (move(StrapState::Connecting, StrapState::Configuring)) {
            since_.store(now);
            session.begin(connection, kHeartRateService, now);
        }
    } else if (holds(connection) && !(flags & kConnected)) {
        connectionHandle.store(kNoStrap);
        state.store(StrapState::Idle);
    }
}

void StrapLink::onConnectionDisconnected(BgapiPayload payload) {
    const std::uint8_t connection = payload.u8(kConnectionOffset);
    if (disconnecting_.load() == connection) disconnecting_.store(kNoStrap);
    if (!holds(connection)) return;
    connectionHandle.store(kNoStrap);
    session.end();
    state.store(StrapState::Idle);  // looked for again on the next frame
}

void StrapLink::onDisconnectResponse() {
    disconnecting_.store(kNoStrap);
    move(StrapState::Dropping, StrapState::Idle);
}

void StrapLink::afterSessionEvent() {
    const FitnessSession::Stage stage = session.stage();
    if (stage == FitnessSession::Streaming) {
        move(StrapState::Configuring, StrapState::Streaming);
    } else if (stage == FitnessSession::Failed && move(StrapState::Configuring, StrapState::Idle)) {
        std::uint8_t failed[6];
        address.copyTo(failed);
        scan_.passOver(failed);
        const std::uint8_t connection = connectionHandle.raw().exchange(kNoStrap);
        if (connection != kNoStrap) disconnect(connection);
    }
}

void StrapLink::onGroupFound(BgapiPayload payload) {
    session.onGroupFound(payload);
    afterSessionEvent();
}

void StrapLink::onInformationFound(BgapiPayload payload) {
    session.onInformationFound(payload);
    afterSessionEvent();
}

void StrapLink::onProcedureCompleted(BgapiPayload payload) {
    session.onProcedureCompleted(payload, frameTime());
    afterSessionEvent();
}

void StrapLink::onCommandResponse(BgapiPayload payload) {
    session.onCommandResponse(payload, frameTime());
    afterSessionEvent();
}

void StrapLink::onAttributeValue(BgapiPayload payload) {
    session.onAttributeValue(payload, frameTime());
    afterSessionEvent();
}

}  // namespace kx
