#include "tools/kxsim/engine.h"

#include <algorithm>

#include "tools/kxsim/command_arguments.h"

namespace kxsim {

namespace {

// Output the host has not taken yet beyond this is lost, as on a real line
// whose receiver stopped reading; the simulator says so once.
constexpr std::size_t kMaxPending = 1 << 20;
constexpr std::size_t kReadBlock = 4096;
constexpr int kTickMs = 1;

}  // namespace

Engine::Engine(HostLine& device, DeviceModel& model, EngineConfig config,
               std::function<void(const std::string&)> print)
    : device_(device),
      model_(model),
      config_(std::move(config)),
      print_(std::move(print)),
      pacer_(config_.baud),
      random_(config_.seed),
      pausedForever_(config_.paused) {
    scratch_.reserve(kReadBlock);
}

double Engine::now() const { return monotonicSeconds() - startTime_; }

int Engine::run() {
    startTime_ = monotonicSeconds();
    std::uint8_t buffer[kReadBlock];
    while (running_) {
        PollEntry entries[4];
        std::size_t count = 0;
        const auto add = [&](Descriptor d, bool wantWrite) -> int {
            if (d == kNoDescriptor) return -1;
            entries[count] = PollEntry{d, wantWrite};
            return static_cast<int>(count++);
        };
        const int deviceIndex = add(device_.fd(), lineFull_);
        // A host that connects while another is served waits in the queue.
        const int listenIndex =
            add(device_.fd() == kNoDescriptor ? device_.listener() : kNoDescriptor, false);
        const int controlIndex = add(config_.controlFd, false);
        const int stopIndex = add(config_.stopFd, false);
        if (!pollDescriptors(entries, count, kTickMs)) {
            print_(std::string("poll failed: ") + lastErrorText());
            return 1;
        }
        double t = now();
        if (stopIndex >= 0 && entries[stopIndex].readable) break;
        if (listenIndex >= 0 && entries[listenIndex].readable) {
            device_.acceptHost(print_);
            if (device_.fd() != kNoDescriptor) {
                scratch_.clear();
                model_.hostConnected(t, scratch_);
                emit(scratch_);
            }
        }
        if (deviceIndex >= 0 && entries[deviceIndex].readable) {
            const long n = readDescriptor(device_.fd(), buffer, sizeof buffer);
            if (n > 0) {
                if (config_.logHostBytes) print_("rx " + hexText(buffer, static_cast<std::size_t>(n)));
                scratch_.clear();
                model_.onHostBytes(buffer, static_cast<std::size_t>(n), t, scratch_);
                emit(scratch_);
            } else if (n == 0 || !wouldBlock()) {
                if (device_.hostLeft(print_)) {
                    dropOutput();
                } else {
                    endDevice();
                    if (!config_.stay) break;
                }
            }
        }
        if (controlIndex >= 0 && entries[controlIndex].readable && !readControl(t)) break;
        if (pausedUntil_ >= 0 && t >= pausedUntil_) {
            pausedUntil_ = -1.0;
            if (!pausedForever_) print_("resumed");
        }
        while (running_ && nextScripted_ < config_.script.size() && config_.script[nextScripted_].time <= t)
            runCommand(config_.script[nextScripted_++].command, t);
        if (!running_) break;
        t = now();
        scratch_.clear();
        model_.tick(t, scratch_);
        emit(scratch_);
        flushOutput(t);
        if (model_.finished()) break;
    }
    device_.close();
    return exitCode_;
}

bool Engine::readControl(double t) {
    char buffer[1024];
    const long n = readDescriptor(config_.controlFd, buffer, sizeof buffer);
    if (n < 0 && wouldBlock()) return true;
    if (n <= 0) {
        running_ = false;
        return false;
    }
    controlLine_.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while (running_ && (end = controlLine_.find('\n')) != std::string::npos) {
        const std::string line = controlLine_.substr(0, end);
        controlLine_.erase(0, end + 1);
        for (const Command& command : parseCommandLine(line)) {
            runCommand(command, t);
            if (!running_) break;
        }
    }
    return running_;
}

void Engine::runCommand(const Command& command, double t) {
    const std::string& name = command.name;
    const std::vector<std::string>& args = command.args;
    bool ok = true;
    if (name == "pause") {
        if (args.empty()) {
            pausedForever_ = true;
        } else if (const auto seconds = args.size() == 1 ? parseNumber(args[0]) : std::nullopt;
                   seconds && *seconds >= 0) {
            pausedUntil_ = t + *seconds;
        } else {
            ok = false;
        }
    } else if (name == "resume" && args.empty()) {
        pausedForever_ = false;
        pausedUntil_ = -1.0;
    } else if (name == "garbage" && args.size() == 1) {
        const auto count = parseInteger(args[0], 0, 1 << 16);
        if (count) {
            Bytes garbage(static_cast<std::size_t>(*count));
            std::uniform_int_distribution<int> byte(0, 255);
            for (std::uint8_t& b : garbage) b = static_cast<std::uint8_t>(byte(random_));
            emit(garbage);
        }
        ok = count.has_value();
    } else if (name == "bytes") {
        const auto bytes = parseHexBytes(args);
        if (bytes) emit(*bytes);
        ok = bytes.has_value() && !args.empty();
    } else if (name == "end" && args.empty()) {
        endDevice();
        if (!config_.stay) running_ = false;
    } else if (name == "quit" && args.empty()) {
        running_ = false;
    } else {
        scratch_.clear();
        if (!model_.command(name, args, t, scratch_)) {
            print_("unknown command: " + command.text);
            return;
        }
        emit(scratch_);
    }
    print_((ok ? "command: " : "bad command: ") + command.text);
}

void Engine::emit(const Bytes& bytes) {
    if (bytes.empty() || device_.fd() == kNoDescriptor || pausedForever_ || pausedUntil_ >= 0) return;
    if (pending_.size() - pendingStart_ + bytes.size() > kMaxPending) {
        if (!overrunReported_) print_("overrun: the host does not read; output is lost");
        overrunReported_ = true;
        return;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (config_.latency > 0.0) dueAt_.emplace_back(pending_.size(), now() + config_.latency);
}

void Engine::flushOutput(double t) {
    if (device_.fd() == kNoDescriptor || pendingStart_ == pending_.size()) return;
    std::size_t ready = pending_.size();
    if (config_.latency > 0.0) {
        ready = pendingStart_;
        for (const auto& [end, due] : dueAt_) {
            if (due > t) break;
            ready = end;
        }
    }
    const std::size_t count = std::min(pacer_.allowance(t), ready - pendingStart_);
    if (count == 0) return;
    const long n = writeDescriptor(device_.fd(), pending_.data() + pendingStart_, count);
    lineFull_ = n < static_cast<long>(count);
    if (n <= 0) return;
    pacer_.sent(static_cast<std::size_t>(n));
    pendingStart_ += static_cast<std::size_t>(n);
    while (!dueAt_.empty() && dueAt_.front().first <= pendingStart_) dueAt_.pop_front();
    if (pendingStart_ == pending_.size()) {
        pending_.clear();
        pendingStart_ = 0;
        overrunReported_ = false;
    } else if (pendingStart_ > kMaxPending / 2) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_));
        for (auto& stretch : dueAt_) stretch.first -= pendingStart_;
        pendingStart_ = 0;
    }
}

void Engine::dropOutput() {
    pending_.clear();
    dueAt_.clear();
    pendingStart_ = 0;
    lineFull_ = false;
}

void Engine::endDevice() {
    if (device_.fd() == kNoDescriptor && device_.listener() == kNoDescriptor) return;
    device_.close();
    dropOutput();
    print_("device closed");
}

}  // namespace kxsim
