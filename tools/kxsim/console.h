#pragma once
// The simulator's own inputs besides the line, as descriptors the engine
// polls: the commands on standard input, and the stop (Ctrl-C, SIGTERM).
// On Linux these are the standard input and a signalfd; on Windows, where
// only sockets can be polled, a thread copies the standard input into a
// loopback connection and the console's Ctrl-C handler closes another.
#include <string>

#include "tools/kxsim/descriptors.h"

namespace kxsim {

struct ConsoleInputs {
    Descriptor control = kNoDescriptor;  // kNoDescriptor unless asked for
    Descriptor stop = kNoDescriptor;
};

// Also readies the platform's sockets. False with `error` set when it fails.
bool openConsoleInputs(bool stdinControl, ConsoleInputs& inputs, std::string& error);

}  // namespace kxsim
