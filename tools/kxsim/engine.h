#pragma once
// The simulator's engine: owns the line, the clock and the scenario, and runs
// a device model on them. One poll loop, woken by host bytes, by a host that
// connects, by control input and at least every millisecond to tick the
// model; output is paced like a serial line. Any line will do (host_line.h):
// a pty, a serial device or a TCP port.
//
// Commands it takes itself (everything else goes to the model):
//   pause [S]       the device sends nothing for S seconds (until "resume"
//                   without S); what it would have sent meanwhile is lost
//   resume          ends a pause
//   garbage N       N random bytes
//   bytes HEX...    these bytes, e.g. "bytes 7e 00 ff"
//   end             the device goes away (the host's end hangs up); the
//                   simulator then exits unless told to stay
//   quit            exits
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tools/kxsim/device_model.h"
#include "tools/kxsim/host_line.h"
#include "tools/kxsim/line_pacer.h"
#include "tools/kxsim/scenario.h"

namespace kxsim {

struct EngineConfig {
    std::vector<TimedCommand> script;
    Descriptor controlFd = kNoDescriptor;  // commands, one or more per line; its end of file stops the engine
    Descriptor stopFd = kNoDescriptor;     // readable when the engine is to stop (a signalfd, say)
    unsigned baud = 0;                     // output pacing; 0: none
    double latency = 0.0;                  // seconds each output byte is held back, as by a relay
    bool stay = false;                     // keep running after "end"
    bool paused = false;                   // start silent, until "resume"
    bool logHostBytes = false;             // print "rx a0 86 0c" for every read from the host
    std::uint32_t seed = 1;                // of the garbage bytes
};

class Engine {
public:
    // `print` gets one event line at a time, without its line end.
    Engine(HostLine& device, DeviceModel& model, EngineConfig config,
           std::function<void(const std::string&)> print);

    // Runs until stopped; returns the exit code.
    int run();

private:
    double now() const;
    void runCommand(const Command& command, double t);
    bool readControl(double t);
    void emit(const Bytes& bytes);
    void flushOutput(double t);
    void dropOutput();
    void endDevice();

    HostLine& device_;
    DeviceModel& model_;
    EngineConfig config_;
    std::function<void(const std::string&)> print_;
    LinePacer pacer_;
    std::mt19937 random_;
    double startTime_ = 0.0;
    std::size_t nextScripted_ = 0;
    Bytes scratch_;
    Bytes pending_;
    std::size_t pendingStart_ = 0;
    // With a latency: when each stretch of pending_ may go out, as the
    // pending_ index its stretch ends at and the time it is due.
    std::deque<std::pair<std::size_t, double>> dueAt_;
    bool pausedForever_ = false;
    double pausedUntil_ = -1.0;
    bool running_ = true;
    int exitCode_ = 0;
    bool overrunReported_ = false;
    bool lineFull_ = false;  // the last write did not go out whole: wait for the line to drain
    std::string controlLine_;
};

}  // namespace kxsim
