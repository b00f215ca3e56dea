#include "tools/kxsim/console.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kxsim {

bool openConsoleInputs(bool stdinControl, ConsoleInputs& inputs, std::string& error) {
    // Signals arrive through a descriptor the engine polls, so a stop always
    // finds the loop between two steps and the line is released on the way out.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) {
        error = std::string("signalfd: ") + std::strerror(errno);
        return false;
    }
    signal(SIGPIPE, SIG_IGN);
    inputs.stop = stopFd;
    inputs.control = stdinControl ? STDIN_FILENO : kNoDescriptor;
    return true;
}

}  // namespace kxsim
