#pragma once
// The library writes its diagnostics to standard output. The monitor keeps its
// own output apart from them: it moves standard output to stderr (for --json)
// or into a pipe it reads each frame (for the screen, which shows the latest
// lines), and writes to a copy of the original standard output.
#include <cstdio>
#include <deque>
#include <string>

namespace kxmonitor {

class StdoutDivert {
public:
    enum class Target { Stderr, Pipe };

    explicit StdoutDivert(Target target);
    StdoutDivert(const StdoutDivert&) = delete;
    StdoutDivert& operator=(const StdoutDivert&) = delete;
    ~StdoutDivert();  // puts standard output back

    // Where the monitor's own output goes (the original standard output).
    std::FILE* output() const { return output_; }

    // Pipe target: appends the complete lines written since the last call, keeping the last `keep`.
    void collect(std::deque<std::string>& lines, std::size_t keep);

private:
    std::FILE* output_ = stdout;
    int savedStdout_ = -1;
    int pipeRead_ = -1;
    std::string partial_;
};

}  // namespace kxmonitor
