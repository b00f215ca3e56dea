#pragma once
// Where the frames go: the screen, JSON lines, a CSV file, or several at once.
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "library_diagnostics.h"
#include "monitor_loop.h"
#include "ride_history.h"
#include "screen_view.h"

namespace kxmonitor {

// Redraws the page at most 30 times a second (the terminal need not keep up with 90 Hz).
class ScreenSink final : public FrameSink {
public:
    ScreenSink(std::FILE* out, LibraryDiagnostics& diagnostics, ScreenContext context);
    ~ScreenSink() override;
    void frame(const MonitorFrame& frame) override;

private:
    std::FILE* out_;
    LibraryDiagnostics& libraryDiagnostics_;
    ScreenContext context_;
    std::deque<std::string> diagnostics_;
    RideHistory history_;
    double lastDraw_ = -1.0;
};

// For a standard output that is no terminal (a file, a pipe, a CI log): the
// status whenever it changes and one line of ride data a second.
class PlainSink final : public FrameSink {
public:
    explicit PlainSink(std::FILE* out) : out_(out) {}
    void frame(const MonitorFrame& frame) override;

private:
    std::FILE* out_;
    std::string lastStatus_;
    double lastLine_ = -1.0;
};

// One JSON object per frame on `out`; status changes also go to stderr as plain lines.
class JsonSink final : public FrameSink {
public:
    explicit JsonSink(std::FILE* out) : out_(out) {}
    void frame(const MonitorFrame& frame) override;

private:
    std::FILE* out_;
    std::string lastStatus_;
};

class CsvSink final : public FrameSink {
public:
    // Opens `path` for writing; ok() tells whether that worked.
    explicit CsvSink(const std::string& path);
    ~CsvSink() override;
    bool ok() const { return file_ != nullptr; }
    void frame(const MonitorFrame& frame) override;

private:
    std::FILE* file_;
};

class SinkList final : public FrameSink {
public:
    void add(FrameSink& sink) { sinks_.push_back(&sink); }
    void frame(const MonitorFrame& frame) override {
        for (FrameSink* s : sinks_) s->frame(frame);
    }

private:
    std::vector<FrameSink*> sinks_;
};

}  // namespace kxmonitor
