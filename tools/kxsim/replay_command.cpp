// kxsim replay FILE: the capture's device played on a new pty or a TCP port
// through the simulator's engine, the way the device modes run.
#if !defined(_WIN32)
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "tools/kxsim/capture_commands.h"
#include "tools/kxsim/console.h"
#include "tools/kxsim/engine.h"
#include "tools/kxsim/line_opening.h"
#include "tools/kxsim/process_io.h"
#include "tools/kxsim/replay_model.h"
#include "tools/kxsim/tcp_line.h"
#if !defined(_WIN32)
#include "tools/kxsim/device_end.h"
#endif

namespace kxsim {

namespace {

int failure(const std::string& error) {
    std::fprintf(stderr, "kxsim replay: %s\n", error.c_str());
    return 2;
}

#if !defined(_WIN32)
// Counts the host's openings of the pty's slave. The line's own holder opens
// it once on its own; that open has happened once the slave is its
// controlling terminal, so the watch starts after it.
class OpenCounter {
public:
    explicit OpenCounter(const DeviceEnd& device) {
        for (int i = 0; i < 1000; ++i) {
            pid_t session = 0;
            if (ioctl(device.fd(), TIOCGSID, &session) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && inotify_add_watch(fd_, device.hostPath().c_str(), IN_OPEN) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    unsigned count() {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens_;
    }

private:
    int fd_ = -1;
    unsigned opens_ = 0;
};

#endif

}  // namespace

int runReplay(const ReplayRequest& request) {
    std::string error;
    const auto capture = readCapture(request.path, error);
    if (!capture) return failure(error);
    const CaptureEvent* firstPort = nullptr;
    for (const CaptureEvent& e : capture->events)
        if (e.kind == EventKind::Port && firstPort == nullptr) firstPort = &e;
    if (firstPort == nullptr) return failure("the capture holds no connection");

    ConsoleInputs inputs;
    std::string linePath;
    std::unique_ptr<HostLine> line;
    if (openConsoleInputs(request.stdinControl, inputs, error))
        line = openHostLine(request.line, linePath, error);
    if (!line) {
        std::fprintf(stderr, "kxsim: %s\n", error.c_str());
        return 1;
    }

    // A host opening the line: a connection on TCP, an open of the pty's
    // slave, watched before KX_PORTS points a host at it.
    std::function<unsigned()> countOpens;
    if (const auto* tcp = dynamic_cast<const TcpLine*>(line.get()))
        countOpens = [tcp] { return tcp->hostsTaken(); };
#if !defined(_WIN32)
    std::unique_ptr<OpenCounter> opens;
    if (const auto* device = dynamic_cast<const DeviceEnd*>(line.get());
        device != nullptr && device->isPty()) {
        opens = std::make_unique<OpenCounter>(*device);
        if (opens->ok()) countOpens = [&opens] { return opens->count(); };
    }
#endif
    printLine("KX_PORTS=COM" + std::to_string(request.com) + "," + linePath + "," +
              portInfo(*firstPort).description);

    // The end of the replay stops the engine (finished()) a second after the
    // last block, unless --stay.
    ReplayModel model(*capture, request.replay, printLine, countOpens);
    bool stopAsked = false;
    double doneAt = -1.0;
    DeviceModel* played = &model;
    struct Ending final : DeviceModel {
        ReplayModel& model;
        bool stay;
        bool& stopAsked;
        double& doneAt;
        Ending(ReplayModel& m, bool s, bool& a, double& d) : model(m), stay(s), stopAsked(a), doneAt(d) {}
        void onHostBytes(const std::uint8_t* data, std::size_t size, double now, Bytes& out) override {
            model.onHostBytes(data, size, now, out);
        }
        void tick(double now, Bytes& out) override {
            model.tick(now, out);
            if (!model.done() || stay || stopAsked) return;
            if (doneAt < 0) doneAt = now;
            // A moment for the host to take the last bytes before the line goes.
            if (now - doneAt >= 1.0) stopAsked = true;
        }
        bool finished() const override { return stopAsked; }
        bool command(const std::string& name, const std::vector<std::string>& args, double now,
                     Bytes& out) override {
            return model.command(name, args, now, out);
        }
    } ending(model, request.stay, stopAsked, doneAt);
    played = &ending;

    EngineConfig config;
    config.stopFd = inputs.stop;
    config.controlFd = inputs.control;
    config.baud = 0;  // the recorded times already carry the line's pace
    config.stay = request.stay;
    config.logHostBytes = request.logHostBytes;
    Engine engine(*line, *played, std::move(config), printLine);
    engine.run();
    printLine("stopped");
    return model.differingMessages() == 0 ? 0 : 3;
}

}  // namespace kxsim
