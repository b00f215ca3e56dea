#include "tools/kxsim/command_bike.h"

#include <algorithm>
#include <cmath>

#include "tools/kxsim/command_arguments.h"

namespace kxsim {

namespace {

std::uint8_t cadenceByte(double rpm) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(rpm), 0L, 255L));
}

// The next time of a periodic event after `due` at `now`, without bursts
// after a late tick.
double following(double due, double period, double now) {
    const double next = due + period;
    return next <= now ? now + period : next;
}

}  // namespace

CommandBike::CommandBike(const CommandBikeOptions& options, EventLog log)
    : options_(options), log_(std::move(log)), reader_([this](const HostMessage& m) { onHostMessage(m); }) {
    crank_.setCadence(options.cadence);
}

void CommandBike::onHostBytes(const std::uint8_t* data, std::size_t size, double now, Bytes&) {
    for (std::size_t i = 0; i < size; ++i) reader_.feed(data[i]);
}

void CommandBike::onHostMessage(const HostMessage& message) {
    log_("host: " + describe(message));
    if (message.kind == HostMessage::Kind::Answer && answerDeadline_) {
        answerDeadline_.reset();
        log_("handshake answered");
    }
}

void CommandBike::tick(double now, Bytes& out) {
    if (!lastTick_) {
        // Power-up: the state a host should start from.
        lastTick_ = now;
        sendState(out);
        nextCadence_ = now + 1.0 / options_.cadenceRate;
        nextBeat_ = now + (options_.heartRate > 0 ? 60.0 / options_.heartRate : 0.0);
        nextHandshake_ = now + options_.handshakePeriod;
        return;
    }
    crank_.advanceSeconds(now - *lastTick_);
    lastTick_ = now;
    if (crank_.count() != sentCount_) {
        sentCount_ = crank_.count();
        bike_message::counter(static_cast<std::uint8_t>(sentCount_ & 0xFF), out);
    }
    if (now >= nextCadence_) {
        sendCadence(out);
        nextCadence_ = following(nextCadence_, 1.0 / options_.cadenceRate, now);
    }
    if (options_.heartRate > 0 && now >= nextBeat_) {
        bike_message::heartBeat(out);
        nextBeat_ = following(nextBeat_, 60.0 / options_.heartRate, now);
    }
    if (options_.handshakePeriod > 0 && now >= nextHandshake_) {
        sendHandshake(now, out);
        nextHandshake_ = following(nextHandshake_, options_.handshakePeriod, now);
    }
    if (answerDeadline_ && now > *answerDeadline_) {
        answerDeadline_.reset();
        log_("handshake unanswered");
    }
}

void CommandBike::hostConnected(double, Bytes& out) { sendState(out); }

void CommandBike::sendState(Bytes& out) {
    bike_message::buttons(buttons_, out);
    sendCadence(out);
}

void CommandBike::sendCadence(Bytes& out) { bike_message::cadence(cadenceByte(crank_.cadence()), out); }

void CommandBike::sendHandshake(double now, Bytes& out) {
    bike_message::handshake(out);
    if (!answerDeadline_) answerDeadline_ = now + options_.handshakeTimeout;
}

bool CommandBike::command(const std::string& name, const std::vector<std::string>& args, double now,
                          Bytes& out) {
    if (name == "cadence" && args.size() == 1) {
        const auto rpm = parseNumber(args[0]);
        if (!rpm || *rpm < 0) return false;
        crank_.setCadence(*rpm);
        sendCadence(out);
        return true;
    }
    if (name == "heartrate" && args.size() == 1) {
        const auto bpm = parseNumber(args[0]);
        if (!bpm || *bpm < 0) return false;
        const bool wasBeating = options_.heartRate > 0;
        options_.heartRate = *bpm;
        if (!wasBeating && *bpm > 0) nextBeat_ = now + 60.0 / *bpm;
        return true;
    }
    if (name == "buttons") {
        const auto mask = parseButtons(args);
        if (!mask) return false;
        buttons_ = *mask;
        bike_message::buttons(buttons_, out);
        sendCadence(out);  // the buttons message clears the cadence byte
        return true;
    }
    if (name == "analog" && args.size() == 1) {
        const auto value = parseInteger(args[0], 0, 4095);
        if (!value) return false;
        bike_message::analog(static_cast<std::uint16_t>(*value), out);
        sendCadence(out);  // so does the analog message
        return true;
    }
    if (name == "handshake" && args.empty()) {
        sendHandshake(now, out);
        return true;
    }
    if (name == "lfid") {
        Lfid record = options_.lfid;
        if (!args.empty()) {
            const auto bytes = parseHexBytes(args);
            if (!bytes || bytes->size() != kLfidLength) return false;
            std::copy(bytes->begin(), bytes->end(), record.begin());
        }
        bike_message::lfid(record, out);
        return true;
    }
    return false;
}

}  // namespace kxsim
