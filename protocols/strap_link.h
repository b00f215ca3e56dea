#pragma once
// A heart-rate strap beside the bike: a second connection through the
// dongle, looked for once the bike streams and kept while it is there. Its
// state machine is driven by the BGAPI handlers of its connection on the
// reader thread and by a per-frame step on the host's thread; each field says
// which thread writes it.
#include <cstdint>

#include "core/shared.h"
#include "protocols/bgapi.h"
#include "protocols/fitness_scan.h"
#include "protocols/fitness_session.h"

namespace kx {

enum class StrapState : std::uint8_t {
    Idle,         // none; the next frame looks for one when the ride wants it
    Dropping,     // a connection left over from before a lost port is being ended
    Scanning,     // the dongle scans for a strap
    Connecting,   // a strap was chosen; the dongle connects
    Configuring,  // connected: its handles are found and its notifications switched on
    Streaming,    // its heart rate flows
};

class StrapLink {
public:
    Shared<StrapState> state{StrapState::Idle};       // both
    Shared<std::uint8_t> connectionHandle{kNoStrap};  // reader thread (host: at close)
    SharedBytes<6> address{};                         // reader thread: the strap chosen
    SharedBytes<32> name{};                           // reader thread: its name, NUL-terminated
    FitnessSession session;                           // reader thread; the host reads its readings

    static constexpr std::uint8_t kNoStrap = 0xFF;

    // Host thread. KXConnectBike: nothing known, nothing passed over.
    void reset();
    // Host thread, once per frame: looks for a strap while `wanted` and the
    // bike streams, gives up a connection that does not come up (10 s) or a
    // bring-up that stalls, and ends a connection left over from a lost port
    // first. Does nothing while the port is away.
    void supervise(bool portAway, bool wanted, bool bikeStreaming, float now);
    // Host thread, KXCloseBike: the strap's connection is ended.
    void close();
    // Reader thread: the port has gone; the dongle may still hold the
    // connection, which the next look ends first.
    void cutOff();
    bool streaming() const { return state.load(std::memory_order_acquire) == StrapState::Streaming; }

    // Reader thread: whether an event about `connection` is the strap's.
    bool holds(std::uint8_t connection) const;
    // A connection_status of a connection no link holds yet: the strap's
    // when it is connecting to the address the status names.
    bool claims(BgapiPayload status) const;
    // The answer to a connection_disconnect the strap sent.
    bool awaitsDisconnectOf(std::uint8_t connection) const;

    // The BGAPI handlers (reader thread), timed by the host time of the
    // latest frame, as the bike's link times its own.
    void onScanResponse(BgapiPayload payload);
    void onConnectionStatus(BgapiPayload payload);
    void onConnectionDisconnected(BgapiPayload payload);
    void onDisconnectResponse();
    void onGroupFound(BgapiPayload payload);
    void onInformationFound(BgapiPayload payload);
    void onProcedureCompleted(BgapiPayload payload);
    void onAttributeValue(BgapiPayload payload);
    void onCommandResponse(BgapiPayload payload);

private:
    bool move(StrapState from, StrapState to) { return state.raw().compare_exchange_strong(from, to); }
    void disconnect(std::uint8_t connection);
    void afterSessionEvent();

    FitnessScan scan_;                                // reader thread
    Shared<std::uint8_t> staleConnection_{kNoStrap};  // both: held by the dongle from before a lost port
    Shared<std::uint8_t> disconnecting_{kNoStrap};    // both: the connection whose disconnect is awaited
    Shared<float> since_{0.0f};                       // both: when the state now in force began (host time)
};

// The plugin's strap link; defined with the plugin object.
StrapLink& strapLink();

}  // namespace kx
