#include "tools/kxsim/replay_model.h"

#include <cstdio>

#include "tools/kxsim/command_arguments.h"

namespace kxsim {

namespace {

constexpr std::size_t kReportedDifferences = 10;

std::string seconds(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", t);
    return text;
}

}  // namespace

ReplayModel::ReplayModel(const Capture& capture, ReplayOptions options, EventLog log,
                         std::function<unsigned()> hostOpens)
    : options_(options), log_(std::move(log)), hostOpens_(std::move(hostOpens)) {
    std::size_t hostBytes = 0;
    bool afterHost = false;
    for (const CaptureEvent& e : capture.events) {
        const double t = static_cast<double>(e.micros) / 1e6;
        if (e.kind == EventKind::Port) {
            steps_.push_back({e.kind, t, &e.bytes, false, hostBytes});
            afterHost = false;
        } else if (e.kind == EventKind::Device) {
            steps_.push_back({e.kind, t, &e.bytes, afterHost, hostBytes});
            afterHost = false;
        } else if (e.kind == EventKind::Host) {
            hostBytes += e.bytes.size();
            steps_.push_back({e.kind, t, &e.bytes, false, hostBytes});
            hostMessages_.push_back({&e.bytes, static_cast<double>(e.portMicros) / 1e6});
            afterHost = true;
        }
    }
}

double ReplayModel::scheduled(double captureTime) const {
    return anchorWall_ + (captureTime - anchorCapture_) / options_.speed;
}

bool ReplayModel::waitOver(double now, const std::string& what) {
    if (waitStart_ < 0) waitStart_ = now;
    if (now - waitStart_ < options_.waitSeconds) return false;
    log_("replay: " + what + " for " + seconds(options_.waitSeconds) + " s; going on");
    return true;
}

void ReplayModel::tick(double now, Bytes& out) {
    while (next_ < steps_.size()) {
        const Step& step = steps_[next_];
        if (step.kind == EventKind::Port) {
            const unsigned opens = hostOpens_ ? hostOpens_() : opensUsed_ + 1;
            // The host's first byte also shows that it opened the line.
            const bool opened = opens > opensUsed_ || (!started_ && received_ > 0);
            if (!opened && (!started_ || !waitOver(now, "the host did not open the line again"))) return;
            if (opens > opensUsed_) ++opensUsed_;
            if (!started_) log_("replay: the host opened the line");
            started_ = true;
            waitStart_ = -1.0;
            anchorCapture_ = step.time;
            anchorWall_ = now;
        } else if (step.kind == EventKind::Host) {
            lastHostStep_ = next_;
        } else {
            if (step.answer && received_ < step.hostBytesBefore) {
                if (!waitOver(now, "waited for the host's message of " +
                                       seconds(steps_[lastHostStep_].time - anchorCapture_) + " s"))
                    return;
            } else if (step.answer && anchoredStep_ != next_ && now > scheduled(steps_[lastHostStep_].time)) {
                // The host asked later than recorded: the answer follows it.
                anchorCapture_ = steps_[lastHostStep_].time;
                anchorWall_ = now;
                anchoredStep_ = next_;
            }
            waitStart_ = -1.0;
            if (now < scheduled(step.time)) return;
            out.insert(out.end(), step.bytes->begin(), step.bytes->end());
            ++blocksSent_;
        }
        ++next_;
    }
    if (!done_) {
        done_ = true;
        log_("replay: done, " + std::to_string(blocksSent_) + " device blocks sent, " +
             std::to_string(hostMessage_) + " of " + std::to_string(hostMessages_.size()) +
             " host messages received, " + std::to_string(differing_) + " differ" +
             (extraBytes_ > 0 ? ", " + std::to_string(extraBytes_) + " host bytes beyond the recorded" : ""));
    }
}

void ReplayModel::onHostBytes(const std::uint8_t* data, std::size_t size, double, Bytes&) {
    received_ += size;
    for (std::size_t i = 0; i < size; ++i) {
        if (hostMessage_ >= hostMessages_.size()) {
            ++extraBytes_;
            continue;
        }
        const Bytes& expected = *hostMessages_[hostMessage_].bytes;
        if (data[i] != expected[got_.size()]) gotDiffers_ = true;
        got_.push_back(data[i]);
        if (got_.size() == expected.size()) finishHostMessage();
    }
}

void ReplayModel::finishHostMessage() {
    const HostMessage& m = hostMessages_[hostMessage_];
    if (gotDiffers_) {
        ++differing_;
        const std::string where = "host message " + std::to_string(hostMessage_ + 1) + " (recorded at " +
                                  seconds(m.portTime) + " s)";
        if (differing_ == 1)
            log_("replay: " + where + " differs: recorded " + hexText(m.bytes->data(), m.bytes->size()) +
                 ", the host sent " + hexText(got_.data(), got_.size()));
        else if (differing_ <= kReportedDifferences)
            log_("replay: " + where + " differs too");
    }
    got_.clear();
    gotDiffers_ = false;
    ++hostMessage_;
}

bool ReplayModel::command(const std::string&, const std::vector<std::string>&, double, Bytes&) {
    return false;
}

}  // namespace kxsim
