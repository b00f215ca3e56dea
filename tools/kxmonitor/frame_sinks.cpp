#include "frame_sinks.h"

#include <cmath>

#include "console_output.h"
#include "frame_csv.h"
#include "frame_json.h"
#include "ride_text.h"

namespace kxmonitor {

namespace {
constexpr double kScreenPeriod = 1.0 / 30.0;
constexpr double kPlainPeriod = 1.0;
}  // namespace

ScreenSink::ScreenSink(std::FILE* out, LibraryDiagnostics& diagnostics, ScreenContext context)
    : out_(out), libraryDiagnostics_(diagnostics), context_(context) {
    context_.diagnostics = &diagnostics_;
    context_.history = &history_;
    writeScreen(out_, kScreenEnter);
}

ScreenSink::~ScreenSink() { writeScreen(out_, kScreenLeave); }

void ScreenSink::frame(const MonitorFrame& frame) {
    libraryDiagnostics_.collect(diagnostics_);
    history_.observe(frame);
    if (lastDraw_ >= 0.0 && frame.time - lastDraw_ < kScreenPeriod) return;
    lastDraw_ = frame.time;
    context_.width = terminalWidth(out_);  // the user may resize it at any time
    writeScreen(out_, renderScreen(frame, context_));
}

void JsonSink::frame(const MonitorFrame& frame) {
    if (frame.status != lastStatus_) {
        lastStatus_ = frame.status;
        std::fprintf(stderr, "kxmonitor: %s\n", frame.status.c_str());
    }
    const std::string line = frameJson(frame).dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

void PlainSink::frame(const MonitorFrame& frame) {
    if (frame.status != lastStatus_) {
        lastStatus_ = frame.status;
        std::fprintf(out_, "%s\n", visibleText(frame.status).c_str());
    }
    if (lastLine_ >= 0.0 && frame.time - lastLine_ < kPlainPeriod) {
        std::fflush(out_);
        return;
    }
    lastLine_ = frame.time;
    std::fprintf(out_, "%s\n", plainLine(frame).c_str());
    std::fflush(out_);
}

CsvSink::CsvSink(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
    if (file_ != nullptr) std::fputs(csvHeader().c_str(), file_);
}

CsvSink::~CsvSink() {
    if (file_ != nullptr) std::fclose(file_);
}

void CsvSink::frame(const MonitorFrame& frame) { std::fputs(csvRow(frame).c_str(), file_); }

}  // namespace kxmonitor
