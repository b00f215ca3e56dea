#pragma once
// Runs the bike simulator kxsim as a child process for an end-to-end test.
//
//     kxtest::SimulatorProcess sim({"command", "--cadence", "90", "--log-rx"});
//     ASSERT_TRUE(sim.started()) << sim.transcript();
//     KXConnectBike(&state, nullptr, 0, 0, 0);       // discovery finds the pty
//     ASSERT_TRUE(sim.runCommand("buttons 0,5"));    // steer the bike live
//     EXPECT_TRUE(sim.waitForLine("host: resistance 12", 5s));
//
// The constructor starts the simulator with the given arguments plus
// --stdin-control, waits for its "KX_PORTS=..." line and sets the KX_PORTS
// environment variable to that value, so that the library's next port
// discovery lists exactly the simulated device (several simulators: join their
// kxPorts() values with ';' and set KX_PORTS yourself; pass setKxPorts = false).
// Every line the simulator prints is kept and can be waited for. The destructor
// closes the simulator's input, sends SIGTERM and reaps it (SIGKILL after a
// grace period); the simulator releases its pty on the way out. Close the
// library's connection (KXCloseBike) before the simulator goes, or the reader
// meets a vanished device.
//
// The executable is `executable` if given, else the KXSIM_PATH macro, else
// the KXSIM environment variable, else "kxsim" on the PATH. The child gets
// SIGTERM if the thread that started it dies, so start simulators from the
// test's own thread. Lines are echoed to stderr when KXSIM_ECHO is set.
//
// Thread safety: every member may be called from any thread.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kxtest {

class SimulatorProcess {
public:
    struct Options {
        std::string executable;  // empty: the default described above
        bool setKxPorts = true;
        std::chrono::milliseconds startTimeout{10000};
    };

    explicit SimulatorProcess(std::vector<std::string> args);
    SimulatorProcess(std::vector<std::string> args, Options options);
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;
    ~SimulatorProcess();

    // The simulator runs and has announced its device.
    bool started() const;
    // The path the host opens ("/dev/pts/N") and the whole KX_PORTS value.
    std::string hostPath() const;
    std::string kxPorts() const;

    // Lines printed so far (without line ends), their number, and all of
    // them as one text for failure messages.
    std::vector<std::string> lines() const;
    std::size_t lineCount() const;
    std::string transcript() const;

    // Waits until a line at index `from` or later contains `fragment`;
    // returns its index, or nullopt after `timeout` or once the simulator
    // has exited without printing it.
    std::optional<std::size_t> waitForLine(std::string_view fragment, std::chrono::milliseconds timeout,
                                           std::size_t from = 0) const;

    // Sends one command line ("cadence 60", "pause 1; garbage 20"); false if
    // the simulator's input is closed.
    bool sendCommand(const std::string& line);
    // Sends one command and waits for the simulator to acknowledge it
    // ("command: ..."); false when it rejects it or does not answer in time.
    bool runCommand(const std::string& command,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

    // The number of lines once the simulator has printed what it made of
    // every byte the host had sent it before this call; nullopt when it does
    // not answer in time. A line printed later was sent later: the simulator
    // reads the host's bytes before its own input, so its acknowledgement of
    // a command that changes nothing comes after them. (lineCount() alone can
    // run ahead of a simulator that is slow to be scheduled.)
    std::optional<std::size_t> linesAfterHostInput(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

    // Stops the simulator (input closed, SIGTERM) and reaps it; returns its
    // exit status as waitpid reports it, or -1 if it was not running.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
    // Waits for the simulator to exit by itself (after "end" or "quit").
    bool waitForExit(std::chrono::milliseconds timeout);

private:
    void readOutput(int fd);
    bool reap(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool outputClosed_ = false;
    std::string hostPath_;
    std::string kxPorts_;
    std::optional<int> status_;
};

}  // namespace kxtest
