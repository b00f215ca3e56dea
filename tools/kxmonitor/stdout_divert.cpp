#include "stdout_divert.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kxmonitor {

#ifdef _WIN32
// The DLL has its own C runtime streams; its lines stay on the console.
StdoutDivert::StdoutDivert(Target) {}
StdoutDivert::~StdoutDivert() {}
void StdoutDivert::collect(std::deque<std::string>&, std::size_t) {}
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
    while ((n = read(pipeRead_, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                lines.push_back(std::move(partial_));
                partial_.clear();
                while (lines.size() > keep) lines.pop_front();
            } else if (partial_.size() < 200) {
                partial_ += buffer[i];
            }
        }
    }
}
#endif

}  // namespace kxmonitor
