#pragma once
// A simulated device behind a serial port. The simulator's engine owns the
// pseudo-terminal, the clock and the scenario; a model only turns bytes from
// the host and the passing of time into bytes for the host.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kxsim {

using Bytes = std::vector<std::uint8_t>;

// What a model reports for the user (printed by the engine, one line each),
// e.g. "host: resistance 12".
using EventLog = std::function<void(const std::string& line)>;

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // Bytes the host wrote, at simulator time `now` (seconds since start).
    // Anything to send back is appended to `out`.
    virtual void onHostBytes(const std::uint8_t* data, std::size_t size, double now, Bytes& out) = 0;

    // Called by the engine at least every millisecond; appends whatever
    // the device sends on its own (streamed records, scheduled events).
    virtual void tick(double now, Bytes& out) = 0;

    // A host has just connected to a line that takes one host after another
    // (a TCP port): what the device sends to a newcomer, as on being switched
    // on. Lines with no such thing never call it.
    virtual void hostConnected(double now, Bytes& out) {}

    // A scenario command addressed to the model, e.g. "cadence 90",
    // "buttons 1,5", "heartrate 70", "garbage 20", "badchecksum",
    // "disconnect", "protocolerror", "silence 2". Returns false when the
    // model does not know the command (the engine reports it).
    virtual bool command(const std::string& name, const std::vector<std::string>& args, double now,
                         Bytes& out) = 0;

    // True once the model has played all it has (a replay at its end): the
    // engine then stops as it does on a stop signal.
    virtual bool finished() const { return false; }
};

}  // namespace kxsim
