#pragma once
// The 0xA0 command bike. It sends a counter message (0x81) whenever the crank
// passes an eighth of a revolution, its cadence (0x8A) at a steady rate and
// after every message that clears it, buttons (0x80) when they change, a heart
// beat (0x83) per beat, and the handshake 0xA0 0x85 now and then, noting
// whether the host answers. At power-up, and to each host that connects to
// its TCP port, it sends its buttons and cadence. Everything the host sends
// is logged ("host: resistance 12", "host: headset on", "host: answer 85").
//
// Commands: "cadence RPM", "buttons [0-9,...]", "heartrate BPM", "analog N"
// (0-4095), "handshake", "lfid [HEX]" (the 22-byte LFID, the configured one
// without an argument).
#include <cstdint>
#include <optional>

#include "tools/kxsim/command_messages.h"
#include "tools/kxsim/crank.h"
#include "tools/kxsim/device_model.h"

namespace kxsim {

struct CommandBikeOptions {
    double cadence = 0.0;           // crank revolutions per minute
    double heartRate = 0.0;         // beats per minute; 0: no beats
    double cadenceRate = 2.0;       // cadence messages per second
    double handshakePeriod = 5.0;   // seconds between handshakes; 0: on command only
    double handshakeTimeout = 1.0;  // an answer later than this counts as missing
    Lfid lfid = {'K', 'X', 'S', 'I', 'M', 0,    0,    0,    0,    0,    0,
                 0,   0,   0,   0,   0,   0x78, 0x56, 0x34, 0x12, 0x21, 0x43};
};

class CommandBike final : public DeviceModel {
public:
    CommandBike(const CommandBikeOptions& options, EventLog log);

    void onHostBytes(const std::uint8_t* data, std::size_t size, double now, Bytes& out) override;
    void tick(double now, Bytes& out) override;
    // Its buttons and cadence, as at power-up: a host that connects in the
    // middle of the ride starts from the bike's state.
    void hostConnected(double now, Bytes& out) override;
    bool command(const std::string& name, const std::vector<std::string>& args, double now,
                 Bytes& out) override;

private:
    void sendState(Bytes& out);  // buttons, then the cadence the buttons message clears
    void sendCadence(Bytes& out);
    void sendHandshake(double now, Bytes& out);
    void onHostMessage(const HostMessage& message);

    CommandBikeOptions options_;
    EventLog log_;
    Crank crank_;
    HostMessageReader reader_;
    std::optional<double> lastTick_;
    std::uint64_t sentCount_ = 0;
    double nextCadence_ = 0.0;
    double nextBeat_ = 0.0;
    double nextHandshake_ = 0.0;
    std::optional<double> answerDeadline_;
    std::uint16_t buttons_ = 0;
};

}  // namespace kxsim
