#pragma once
// The simulated dongle driven as the engine drives it (a clock ticking every
// millisecond), with a reader of what it sends as BGAPI messages: the fixture
// of the tests of the dongle's bikes and of its standard devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/kxsim/device_model.h"

namespace kxsim {

struct Message {
    bool event;
    std::uint8_t cls;
    std::uint8_t id;
    Bytes payload;

    bool is(bool isEvent, int c, int i) const { return event == isEvent && cls == c && id == i; }
    unsigned u16(std::size_t at) const { return payload[at] | payload[at + 1] << 8; }
    // The byte array that starts (with its length byte) at `at`.
    Bytes array(std::size_t at) const {
        return Bytes(payload.begin() + static_cast<long>(at) + 1,
                     payload.begin() + static_cast<long>(at) + 1 + payload[at]);
    }
};

class SimulatedDongle {
public:
    // `make` builds the model with the log line sink it is given.
    explicit SimulatedDongle(const std::function<std::unique_ptr<DeviceModel>(EventLog)>& make)
        : model_(make([this](const std::string& line) { log.push_back(line); })) {}

    void host(const Bytes& bytes) { model_->onHostBytes(bytes.data(), bytes.size(), now, out_); }
    // A scenario command, as kxsim's script or standard input gives it.
    bool scenario(const std::string& name, const std::vector<std::string>& args = {}) {
        return model_->command(name, args, now, out_);
    }

    void runFor(double seconds) {
        const double end = now + seconds;
        while (now < end) {
            now += 0.001;
            model_->tick(now, out_);
        }
    }

    // Everything sent since the last call, as messages.
    std::vector<Message> take() {
        std::vector<Message> messages;
        std::size_t at = 0;
        while (at + 4 <= out_.size()) {
            const std::size_t length = out_[at + 1] + std::size_t{out_[at] & 0x07u} * 256;
            if (at + 4 + length > out_.size()) break;
            messages.push_back({(out_[at] & 0x80) != 0, out_[at + 2], out_[at + 3],
                                Bytes(out_.begin() + static_cast<long>(at) + 4,
                                      out_.begin() + static_cast<long>(at + 4 + length))});
            at += 4 + length;
        }
        EXPECT_EQ(at, out_.size()) << "trailing bytes that are no whole message";
        out_.clear();
        return messages;
    }
    Bytes takeBytes() { return std::exchange(out_, {}); }

    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    double now = 0.0;
    std::vector<std::string> log;

private:
    std::unique_ptr<DeviceModel> model_;
    Bytes out_;
};

}  // namespace kxsim
