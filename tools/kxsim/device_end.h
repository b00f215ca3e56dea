#pragma once
// The simulator's end of the serial line: the master of a fresh
// pseudo-terminal, or a device path given on the command line.
//
// A pty's slave is set raw at once: a fresh pty echoes and translates line
// ends, and the echo would come back to the simulator as host bytes. While the
// simulator runs, the slave stays open on its side twice over: in this process
// (so the line survives the host closing its end), and in a small helper
// process that makes the slave its controlling terminal in a session of its
// own (so no other program, such as a wine server, adopts it as its own and
// gets hung up with it). The simulator itself stays in its caller's session,
// where Ctrl-C reaches it.
#include <sys/types.h>

#include <string>

#include "tools/kxsim/host_line.h"

namespace kxsim {

class DeviceEnd final : public HostLine {
public:
    DeviceEnd() = default;
    DeviceEnd(const DeviceEnd&) = delete;
    DeviceEnd& operator=(const DeviceEnd&) = delete;
    ~DeviceEnd() override { close(); }

    // Opens a new pseudo-terminal; false with `error` set when it fails.
    bool openPty(std::string& error);
    // Opens an existing serial device, raw, at the given baud rate (0: as it is).
    bool openDevice(const std::string& path, unsigned baud, std::string& error);

    // Non-blocking descriptor for reading host bytes and writing device bytes; -1 once closed.
    Descriptor fd() const override { return fd_; }
    // The path the host opens: the pty's slave, or the device.
    const std::string& hostPath() const { return hostPath_; }
    bool isPty() const { return isPty_; }

    // Only a device path can hang up: the pty's slave is held open here.
    bool hostLeft(const std::function<void(const std::string&)>& print) override;

    // The line goes away: the host's end hangs up and the pty disappears.
    void close() override;

private:
    int fd_ = -1;
    int slaveFd_ = -1;
    pid_t holder_ = -1;
    bool isPty_ = false;
    std::string hostPath_;
};

}  // namespace kxsim
