#pragma once
// One of the bikes that tests/windows/run_with_simulators plays with kxsim on
// the Linux side, seen from the Windows test: its COM port, its command input
// and its event log.
#include <chrono>
#include <string>

namespace kx::wintest {

class SimulatedBike {
public:
    // `mode`: "tilde", "command" or "ble". available() is false when the
    // program runs without the simulators.
    explicit SimulatedBike(const std::string& mode);

    bool available() const { return com_ != 0; }
    unsigned com() const { return com_; }
    std::string comName() const { return "COM" + std::to_string(com_); }

    // Sends one scenario command line, e.g. "cadence 90" or "pause".
    bool command(const std::string& line) const;
    // The simulator's event lines so far.
    std::string log() const;
    // Waits until the log contains `fragment`.
    bool waitForLog(const std::string& fragment,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    unsigned com_ = 0;
    std::string control_;  // Windows paths
    std::string log_;
};

}  // namespace kx::wintest
