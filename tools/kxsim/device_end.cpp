#include "tools/kxsim/device_end.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kxsim {

namespace {

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool makeRaw(int fd, unsigned baud) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    speed_t speed = 0;
    switch (baud) {
        case 9600:
            speed = B9600;
            break;
        case 19200:
            speed = B19200;
            break;
        case 38400:
            speed = B38400;
            break;
        case 57600:
            speed = B57600;
            break;
        case 115200:
            speed = B115200;
            break;
        case 230400:
            speed = B230400;
            break;
        default:
            break;
    }
    if (speed != 0) {
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
    }
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Runs in the forked helper: only async-signal-safe calls until it dies.
[[noreturn]] void holdAsControllingTerminal(const char* slavePath, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    // Nothing of the parent's: above all not the master, whose last close
    // must hang up the line.
    const int devNull = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(devNull, fd);
    if (close_range(3, ~0u, 0) != 0) {
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    }
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    setsid();
    const int slave = ::open(slavePath, O_RDWR);
    if (slave >= 0) ioctl(slave, TIOCSCTTY, 0);
    sigset_t none;
    sigemptyset(&none);
    for (;;) sigsuspend(&none);
}

}  // namespace

bool DeviceEnd::openPty(std::string& error) {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        error = failure("posix_openpt");
        return false;
    }
    if (grantpt(fd_) != 0 || unlockpt(fd_) != 0) {
        error = failure("grantpt/unlockpt");
        close();
        return false;
    }
    char name[128];
    if (ptsname_r(fd_, name, sizeof name) != 0) {
        error = failure("ptsname");
        close();
        return false;
    }
    hostPath_ = name;
    isPty_ = true;
    slaveFd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveFd_ < 0 || !makeRaw(slaveFd_, 0)) {
        error = failure("pty slave");
        close();
        return false;
    }
    const pid_t parent = getpid();
    holder_ = fork();
    if (holder_ == 0) holdAsControllingTerminal(name, parent);
    // Without the helper the line still works; only the guard against
    // adoption is missing.
    return true;
}

bool DeviceEnd::openDevice(const std::string& path, unsigned baud, std::string& error) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        error = failure(path.c_str());
        return false;
    }
    if (isatty(fd_) && !makeRaw(fd_, baud)) {
        error = failure("line settings");
        close();
        return false;
    }
    hostPath_ = path;
    isPty_ = false;
    return true;
}

bool DeviceEnd::hostLeft(const std::function<void(const std::string&)>& print) {
    print("device hung up");
    return false;
}

void DeviceEnd::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (slaveFd_ >= 0) ::close(slaveFd_);
    slaveFd_ = -1;
    if (holder_ > 0) {
        kill(holder_, SIGKILL);
        while (waitpid(holder_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    holder_ = -1;
}

}  // namespace kxsim
