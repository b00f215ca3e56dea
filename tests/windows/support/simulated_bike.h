#pragma once
// One of the bikes that tests/windows/run_with_simulators plays with kxsim,
// seen from the Windows test: its COM port (a pty kxsim plays on the Linux
// side) or its KX_PORTS entry (a TCP port kxsim.exe plays on), its command
// input and its event log.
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
    // "COM21,tcp://127.0.0.1:PORT,USB Serial Port" when the bike is on a TCP
    // port; empty when it is on a COM port.
    const std::string& kxPortsEntry() const { return kxPortsEntry_; }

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
    std::string kxPortsEntry_;
};

}  // namespace kx::wintest
