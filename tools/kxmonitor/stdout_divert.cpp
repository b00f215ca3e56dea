#include "stdout_divert.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kxmonitor {

namespace {

// The complete lines in `buffer`, appended to `lines` (the last `keep` kept).
void splitLines(const char* buffer, long n, std::string& partial, std::deque<std::string>& lines,
                std::size_t keep) {
    for (long i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
            if (!partial.empty() && partial.back() == '\r') partial.pop_back();
            lines.push_back(std::move(partial));
            partial.clear();
            while (lines.size() > keep) lines.pop_front();
        } else if (partial.size() < 200) {
            partial += buffer[i];
        }
    }
}

}  // namespace

#ifdef _WIN32
// The DLL and the monitor share msvcrt.dll, and so its descriptor 1: moving
// that descriptor moves the library's lines too.
StdoutDivert::StdoutDivert(Target target) {
    std::fflush(stdout);
    savedStdout_ = _dup(1);
    if (savedStdout_ < 0) return;
    output_ = _fdopen(_dup(savedStdout_), "w");
    if (output_ == nullptr) {
        output_ = stdout;
        return;
    }
    if (target == Target::Stderr) {
        _dup2(2, 1);
        return;
    }
    int fds[2];
    // Large enough that the reader thread never waits on a monitor that reads every frame.
    if (_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) return;
    _dup2(fds[1], 1);
    _close(fds[1]);
    pipeRead_ = fds[0];
}

StdoutDivert::~StdoutDivert() {
    std::fflush(stdout);
    if (output_ != stdout) std::fclose(output_);
    if (savedStdout_ >= 0) {
        _dup2(savedStdout_, 1);
        _close(savedStdout_);
    }
    if (pipeRead_ >= 0) _close(pipeRead_);
}

void StdoutDivert::collect(std::deque<std::string>& lines, std::size_t keep) {
    if (pipeRead_ < 0) return;
    const auto pipe = reinterpret_cast<HANDLE>(_get_osfhandle(pipeRead_));
    char buffer[1024];
    DWORD available = 0;
    // Only what is there: a read of an empty pipe would wait.
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        const int n = _read(pipeRead_, buffer, available < sizeof buffer ? available : sizeof buffer);
        if (n <= 0) break;
        splitLines(buffer, n, partial_, lines, keep);
    }
}
#else
StdoutDivert::StdoutDivert(Target target) {
    std::fflush(stdout);
    savedStdout_ = dup(STDOUT_FILENO);
    if (savedStdout_ < 0) return;
    output_ = fdopen(dup(savedStdout_), "w");
    if (output_ == nullptr) {
        output_ = stdout;
        return;
    }
    if (target == Target::Stderr) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // A flood of diagnostics loses lines instead of blocking the library's reader thread.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    pipeRead_ = fds[0];
}

StdoutDivert::~StdoutDivert() {
    std::fflush(stdout);
    if (output_ != stdout) std::fclose(output_);
    if (savedStdout_ >= 0) {
        dup2(savedStdout_, STDOUT_FILENO);
        close(savedStdout_);
    }
    if (pipeRead_ >= 0) close(pipeRead_);
}

void StdoutDivert::collect(std::deque<std::string>& lines, std::size_t keep) {
    if (pipeRead_ < 0) return;
    char buffer[1024];
    ssize_t n;
    while ((n = read(pipeRead_, buffer, sizeof buffer)) > 0) splitLines(buffer, n, partial_, lines, keep);
}
#endif

}  // namespace kxmonitor
