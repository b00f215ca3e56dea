#include "tests/integration/support/simulator_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kxtest {

namespace {

using Clock = std::chrono::steady_clock;

std::string defaultExecutable() {
#ifdef KXSIM_PATH
    return KXSIM_PATH;
#else
    if (const char* path = std::getenv("KXSIM")) return path;
    return "kxsim";
#endif
}

}  // namespace

SimulatorProcess::SimulatorProcess(std::vector<std::string> args)
    : SimulatorProcess(std::move(args), Options{}) {}

SimulatorProcess::SimulatorProcess(std::vector<std::string> args, Options options) {
    const std::string executable = options.executable.empty() ? defaultExecutable() : options.executable;
    args.insert(args.begin(), executable);
    args.push_back("--stdin-control");
    // Everything the child needs is built before the fork: after it, only
    // async-signal-safe calls are allowed (the library may be running threads).
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The simulator's input is a socket, not a pipe: a command sent after it
    // exited fails instead of raising SIGPIPE in the test.
    int toChild[2];
    int fromChild[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        const char message[] = "SimulatorProcess: cannot run the simulator\n";
        [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
        _exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (pid_ < 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return;
    }
    shutdown(toChild[1], SHUT_RD);
    input_ = toChild[1];
    const int output = fromChild[0];
    reader_ = std::thread([this, output] { readOutput(output); });

    const auto announced = waitForLine("KX_PORTS=", options.startTimeout);
    if (!announced) return;
    std::lock_guard lock(mutex_);
    kxPorts_ = lines_[*announced].substr(lines_[*announced].find('=') + 1);
    for (const std::string& line : lines_)
        if (line.rfind("pty ", 0) == 0 || line.rfind("device ", 0) == 0 || line.rfind("tcp ", 0) == 0)
            hostPath_ = line.substr(line.find(' ') + 1);
    if (options.setKxPorts) setenv("KX_PORTS", kxPorts_.c_str(), 1);
}

SimulatorProcess::~SimulatorProcess() {
    stop();
    if (reader_.joinable()) reader_.join();
}

void SimulatorProcess::readOutput(int fd) {
    const bool echo = std::getenv("KXSIM_ECHO") != nullptr;
    std::string partial;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        std::lock_guard lock(mutex_);
        while ((end = partial.find('\n')) != std::string::npos) {
            if (echo) std::fprintf(stderr, "[kxsim] %s\n", partial.substr(0, end).c_str());
            lines_.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);
    outputClosed_ = true;
    changed_.notify_all();
}

bool SimulatorProcess::started() const {
    std::lock_guard lock(mutex_);
    return !kxPorts_.empty() && !status_;
}

std::string SimulatorProcess::hostPath() const {
    std::lock_guard lock(mutex_);
    return hostPath_;
}

std::string SimulatorProcess::kxPorts() const {
    std::lock_guard lock(mutex_);
    return kxPorts_;
}

std::vector<std::string> SimulatorProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t SimulatorProcess::lineCount() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::string SimulatorProcess::transcript() const {
    std::lock_guard lock(mutex_);
    std::string text = "kxsim printed:\n";
    for (const std::string& line : lines_) text += "  " + line + "\n";
    return text;
}

std::optional<std::size_t> SimulatorProcess::waitForLine(std::string_view fragment,
                                                         std::chrono::milliseconds timeout,
                                                         std::size_t from) const {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    std::size_t next = from;
    while (true) {
        for (; next < lines_.size(); ++next)
            if (lines_[next].find(fragment) != std::string::npos) return next;
        if (outputClosed_) return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next == lines_.size())
            return std::nullopt;
    }
}

bool SimulatorProcess::sendCommand(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(input_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SimulatorProcess::runCommand(const std::string& command, std::chrono::milliseconds timeout) {
    // The simulator acknowledges with the command's words joined by single spaces.
    std::string words;
    for (std::size_t i = 0; i < command.size();) {
        while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i]))) ++i;
        const std::size_t start = i;
        while (i < command.size() && !std::isspace(static_cast<unsigned char>(command[i]))) ++i;
        if (i == start) continue;
        if (!words.empty()) words += ' ';
        words.append(command, start, i - start);
    }
    const std::size_t mark = lineCount();
    if (!sendCommand(command)) return false;
    const auto deadline = Clock::now() + timeout;
    for (std::size_t from = mark;;) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto found = waitForLine(words, std::max(remaining, std::chrono::milliseconds(0)), from);
        if (!found) return false;
        const std::string line = lines()[*found];
        if (line == "command: " + words) return true;
        if (line == "unknown command: " + words || line == "bad command: " + words) return false;
        from = *found + 1;
    }
}

std::optional<std::size_t> SimulatorProcess::linesAfterHostInput(std::chrono::milliseconds timeout) {
    const std::size_t mark = lineCount();
    if (!sendCommand("resume")) return std::nullopt;  // nothing is paused: no change
    const auto acknowledged = waitForLine("command: resume", timeout, mark);
    if (!acknowledged) return std::nullopt;
    return *acknowledged + 1;
}

bool SimulatorProcess::reap(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            std::lock_guard lock(mutex_);
            status_ = done == pid_ ? status : -1;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool SimulatorProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return false;
    {
        std::lock_guard lock(mutex_);
        if (status_) return true;
    }
    return reap(timeout);
}

int SimulatorProcess::stop(std::chrono::milliseconds grace) {
    {
        std::lock_guard lock(mutex_);
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ <= 0) return -1;
        if (status_) return *status_;
    }
    kill(pid_, SIGTERM);
    if (!reap(grace)) {
        kill(pid_, SIGKILL);
        reap(std::chrono::milliseconds(60000));
    }
    std::lock_guard lock(mutex_);
    return status_.value_or(-1);
}

}  // namespace kxtest
