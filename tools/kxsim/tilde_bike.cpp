#include "tools/kxsim/tilde_bike.h"

#include "tools/kxsim/command_arguments.h"
#include "tools/kxsim/tilde_frame.h"

namespace kxsim {

TildeBike::TildeBike(const TildeBikeOptions& options, EventLog log)
    : period_(1.0 / options.rate), log_(std::move(log)) {
    crank_.setCadence(options.cadence);
}

void TildeBike::onHostBytes(const std::uint8_t* data, std::size_t size, double, Bytes&) {
    log_("host: unexpected " + hexText(data, size));
}

void TildeBike::tick(double now, Bytes& out) {
    if (!nextFrame_) nextFrame_ = now;
    if (now < *nextFrame_) return;
    sendFrame(out);
    // A late tick sends one frame and takes up the rhythm from now: a bike
    // does not burst to catch up.
    *nextFrame_ += period_;
    if (*nextFrame_ <= now) *nextFrame_ = now + period_;
}

void TildeBike::sendFrame(Bytes& out) {
    // The crank moves one frame period per frame sent, so consecutive frames
    // always step by the cadence, however the host's reading is timed.
    crank_.advanceEighths(crank_.eighthsPerSecond() * period_);
    TildeFrameFields fields;
    fields.sequence = sequence_;
    fields.counter = static_cast<std::uint8_t>(crank_.count() & 0x7F);
    fields.button0 = button0_;
    fields.button5 = button5_;
    fields.spareBit = (sequence_ & 1) != 0;
    TildeFrame frame = encodeTildeFrame(fields);
    if (corruptNext_) {
        const std::uint8_t right = frame.back();
        frame.back() =
            corruptValue_ && *corruptValue_ != right ? *corruptValue_ : static_cast<std::uint8_t>(right + 1);
        corruptNext_ = false;
        log_("sent bad checksum");
    }
    ++sequence_;
    out.insert(out.end(), frame.begin(), frame.end());
}

bool TildeBike::command(const std::string& name, const std::vector<std::string>& args, double, Bytes&) {
    if (name == "cadence" && args.size() == 1) {
        const auto rpm = parseNumber(args[0]);
        if (!rpm || *rpm < 0) return false;
        crank_.setCadence(*rpm);
        return true;
    }
    if (name == "buttons") {
        const auto mask = parseButtons(args);
        // The frame carries buttons 0 and 5 only.
        if (!mask || (*mask & ~0x21u) != 0) return false;
        button0_ = (*mask & 0x01) != 0;
        button5_ = (*mask & 0x20) != 0;
        return true;
    }
    if (name == "badchecksum" && args.size() <= 1) {
        corruptValue_.reset();
        if (args.size() == 1) {
            const auto value = parseHexBytes(args);
            if (!value || value->size() != 1) return false;
            corruptValue_ = (*value)[0];
        }
        corruptNext_ = true;
        return true;
    }
    return false;
}

}  // namespace kxsim
