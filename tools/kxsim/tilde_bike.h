#pragma once
// The tilde bike: streams 22-byte frames at a fixed rate with the crank
// counter of its cadence and buttons 0 and 5. It never reads what the host
// sends, but reports it, since a host should send this bike nothing.
//
// Commands: "cadence RPM", "buttons [0,5]", "badchecksum [BYTE]" (the next
// frame goes out with a wrong checksum, BYTE if given and wrong).
#include <cstdint>
#include <optional>

#include "tools/kxsim/crank.h"
#include "tools/kxsim/device_model.h"

namespace kxsim {

struct TildeBikeOptions {
    double rate = 50.0;    // frames per second
    double cadence = 0.0;  // crank revolutions per minute
};

class TildeBike final : public DeviceModel {
public:
    TildeBike(const TildeBikeOptions& options, EventLog log);

    void onHostBytes(const std::uint8_t* data, std::size_t size, double now, Bytes& out) override;
    void tick(double now, Bytes& out) override;
    bool command(const std::string& name, const std::vector<std::string>& args, double now,
                 Bytes& out) override;

private:
    void sendFrame(Bytes& out);

    double period_;
    EventLog log_;
    Crank crank_;
    std::optional<double> nextFrame_;
    std::uint16_t sequence_ = 0;
    bool button0_ = false;
    bool button5_ = false;
    bool corruptNext_ = false;
    std::optional<std::uint8_t> corruptValue_;
};

}  // namespace kxsim
