#pragma once
// Replay of a capture (capture_file.h) as a device model: the recorded device
// bytes go back to the host with their recorded timing, scaled by `speed`.
//
// Each recorded port opening waits for the host to open the line (the first
// one as long as it takes; later ones, after background or a reconnect, for
// `waitSeconds` at most), and the clock of that connection starts there.
// A device block that the capture shows right after a host message is an
// answer: it waits until the host has sent as many bytes as the capture shows
// up to that message (at most `waitSeconds`, then it goes anyway and says
// so), and a late host shifts the rest of the timing with it.
//
// The host's bytes are compared with the recorded messages in order; the
// first message that differs is reported in full, the next nine in a line
// each. When the last block has gone, a summary line says what was sent,
// received and how much differed ("replay: done ...").
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/kxsim/capture_file.h"
#include "tools/kxsim/device_model.h"

namespace kxsim {

struct ReplayOptions {
    double speed = 1.0;
    double waitSeconds = 5.0;
};

class ReplayModel final : public DeviceModel {
public:
    // `hostOpens` counts the host's openings of the line so far (nullptr: the
    // line counts as opened at the start and at each recorded opening).
    ReplayModel(const Capture& capture, ReplayOptions options, EventLog log,
                std::function<unsigned()> hostOpens);

    void onHostBytes(const std::uint8_t* data, std::size_t size, double now, Bytes& out) override;
    void tick(double now, Bytes& out) override;
    bool command(const std::string& name, const std::vector<std::string>& args, double now,
                 Bytes& out) override;

    bool done() const { return done_; }
    std::size_t differingMessages() const { return differing_; }

private:
    struct Step {
        EventKind kind;
        double time;  // seconds since the capture began
        const Bytes* bytes;
        bool answer;                  // a device block right after a host message
        std::size_t hostBytesBefore;  // recorded host bytes up to this step
    };
    struct HostMessage {
        const Bytes* bytes;
        double portTime;
    };

    double scheduled(double captureTime) const;
    bool waitOver(double now, const std::string& what);
    void finishHostMessage();

    std::vector<Step> steps_;
    std::vector<HostMessage> hostMessages_;
    ReplayOptions options_;
    EventLog log_;
    std::function<unsigned()> hostOpens_;
    std::size_t next_ = 0;
    bool started_ = false;
    unsigned opensUsed_ = 0;
    double anchorCapture_ = 0.0;
    double anchorWall_ = 0.0;
    double waitStart_ = -1.0;
    std::size_t received_ = 0;
    std::size_t lastHostStep_ = 0;                             // index of the last host step passed
    std::size_t anchoredStep_ = static_cast<std::size_t>(-1);  // the answer the clock was last moved for
    std::size_t hostMessage_ = 0;                              // compared so far
    Bytes got_;
    bool gotDiffers_ = false;
    std::size_t differing_ = 0;
    std::size_t extraBytes_ = 0;
    std::size_t blocksSent_ = 0;
    bool done_ = false;
};

}  // namespace kxsim
