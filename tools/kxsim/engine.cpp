#include "tools/kxsim/engine.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/kxsim/command_arguments.h"

namespace kxsim {

namespace {

// Output the host has not taken yet beyond this is lost, as on a real line
// whose receiver stopped reading; the simulator says so once.
constexpr std::size_t kMaxPending = 1 << 20;
constexpr std::size_t kReadBlock = 4096;
constexpr long kTickNanos = 1000000;

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

Engine::Engine(DeviceEnd& device, DeviceModel& model, EngineConfig config,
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
        pollfd fds[3];
        nfds_t count = 0;
        const int deviceIndex = device_.fd() >= 0 ? static_cast<int>(count++) : -1;
        if (deviceIndex >= 0)
            fds[deviceIndex] = {device_.fd(), static_cast<short>(POLLIN | (lineFull_ ? POLLOUT : 0)), 0};
        const int controlIndex = config_.controlFd >= 0 ? static_cast<int>(count++) : -1;
        if (controlIndex >= 0) fds[controlIndex] = {config_.controlFd, POLLIN, 0};
        const int stopIndex = config_.stopFd >= 0 ? static_cast<int>(count++) : -1;
        if (stopIndex >= 0) fds[stopIndex] = {config_.stopFd, POLLIN, 0};
        const timespec tick{0, kTickNanos};
        if (ppoll(fds, count, &tick, nullptr) < 0 && errno != EINTR) {
            print_(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        double t = now();
        if (stopIndex >= 0 && fds[stopIndex].revents != 0) break;
        if (deviceIndex >= 0 && (fds[deviceIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(device_.fd(), buffer, sizeof buffer);
            if (n > 0) {
                if (config_.logHostBytes) print_("rx " + hexText(buffer, static_cast<std::size_t>(n)));
                scratch_.clear();
                model_.onHostBytes(buffer, static_cast<std::size_t>(n), t, scratch_);
                emit(scratch_);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Only a device path can hang up: the pty's slave is held open here.
                print_("device hung up");
                endDevice();
                if (!config_.stay) break;
            }
        }
        if (controlIndex >= 0 && fds[controlIndex].revents != 0 && !readControl(t)) break;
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
    }
    device_.close();
    return exitCode_;
}

bool Engine::readControl(double t) {
    char buffer[1024];
    const ssize_t n = ::read(config_.controlFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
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
    if (bytes.empty() || device_.fd() < 0 || pausedForever_ || pausedUntil_ >= 0) return;
    if (pending_.size() - pendingStart_ + bytes.size() > kMaxPending) {
        if (!overrunReported_) print_("overrun: the host does not read; output is lost");
        overrunReported_ = true;
        return;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

void Engine::flushOutput(double t) {
    if (device_.fd() < 0 || pendingStart_ == pending_.size()) return;
    const std::size_t count = std::min(pacer_.allowance(t), pending_.size() - pendingStart_);
    if (count == 0) return;
    const ssize_t n = ::write(device_.fd(), pending_.data() + pendingStart_, count);
    lineFull_ = n < static_cast<ssize_t>(count);
    if (n <= 0) return;
    pacer_.sent(static_cast<std::size_t>(n));
    pendingStart_ += static_cast<std::size_t>(n);
    if (pendingStart_ == pending_.size()) {
        pending_.clear();
        pendingStart_ = 0;
        overrunReported_ = false;
    } else if (pendingStart_ > kMaxPending / 2) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_));
        pendingStart_ = 0;
    }
}

void Engine::endDevice() {
    if (device_.fd() < 0) return;
    device_.close();
    pending_.clear();
    pendingStart_ = 0;
    lineFull_ = false;
    print_("device closed");
}

}  // namespace kxsim
