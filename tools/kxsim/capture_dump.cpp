#include "tools/kxsim/capture_dump.h"

#include <cstdio>
#include <map>

#include "tools/kxsim/capture_commands.h"
#include "tools/kxsim/capture_messages.h"
#include "tools/kxsim/capture_redact.h"
#include "tools/kxsim/command_arguments.h"

namespace kxsim {

namespace {

constexpr const char* kIndent = "                         ";

std::string markerText(const Bytes& b) {
    if (b.empty()) return "marker";
    const auto arg = [&](std::size_t i) { return i < b.size() ? std::to_string(b[i]) : std::string("?"); };
    switch (b[0]) {
        case 1: {
            std::string text = "connect, accept a " + arg(1) + " b " + arg(2) + " c " + arg(3);
            if (b.size() >= 10) text += ", wanted " + hexText(b.data() + 4, 6);
            return text;
        }
        case 2:
            return "close";
        case 3:
            return "background " + arg(1);
        case 4:
            return "resistance " + arg(1);
        case 5:
            return "headset " + arg(1);
        case 6:
            return "reprogram " + std::string(b.begin() + 1, b.end());
        default:
            return "marker " + std::to_string(b[0]) + " " + hexText(b.data() + 1, b.size() - 1);
    }
}

}  // namespace

std::vector<std::string> dumpCapture(const Capture& capture) {
    std::vector<std::string> lines;
    std::map<std::pair<std::size_t, bool>, MessageSplitter> splitters;
    std::vector<StreamMessage> messages;
    for (const CaptureEvent& e : capture.events) {
        char time[32];
        std::snprintf(time, sizeof time, "%14.6f  ", static_cast<double>(e.portMicros) / 1e6);
        std::string line = time;
        switch (e.kind) {
            case EventKind::Port: {
                const PortInfo port = portInfo(e);
                line +=
                    "port   " + port.path + " \"" + port.description + "\" (" + linkName(port.linkKind) + ")";
                break;
            }
            case EventKind::Device:
            case EventKind::Host: {
                const bool fromHost = e.kind == EventKind::Host;
                line += fromHost ? "host   " : "dev    ";
                line += hexText(e.bytes.data(), e.bytes.size());
                lines.push_back(line);
                auto it = splitters.try_emplace({e.connection, fromHost}, e.linkKind, fromHost).first;
                messages.clear();
                it->second.feed(e.bytes.data(), e.bytes.size(), messages);
                for (const StreamMessage& m : messages) lines.push_back(kIndent + m.text);
                continue;
            }
            case EventKind::Marker:
                line += "marker " + markerText(e.bytes);
                break;
            case EventKind::Note:
                line += "note   " + std::string(e.bytes.begin(), e.bytes.end());
                break;
            default:
                line += "record of kind " + std::to_string(e.rawKind) + ", " +
                        std::to_string(e.bytes.size()) + " bytes";
                break;
        }
        lines.push_back(line);
    }
    if (!capture.truncation.empty()) lines.push_back("(" + capture.truncation + ")");
    return lines;
}

int runDump(const DumpRequest& request) {
    std::string error;
    auto capture = readCapture(request.path, error);
    if (!capture) {
        std::fprintf(stderr, "kxsim dump: %s\n", error.c_str());
        return 1;
    }
    if (request.redact) *capture = redactCapture(*capture);
    for (const std::string& line : dumpCapture(*capture)) std::printf("%s\n", line.c_str());
    return 0;
}

int runRedact(const RedactRequest& request) {
    std::string error;
    const auto capture = readCapture(request.in, error);
    if (!capture) {
        std::fprintf(stderr, "kxsim redact: %s\n", error.c_str());
        return 1;
    }
    const Bytes out = encodeCapture(redactCapture(*capture));
    std::FILE* f = std::fopen(request.out.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (f != nullptr && std::fclose(f) != 0) return 1;
    if (!ok) {
        std::fprintf(stderr, "kxsim redact: cannot write %s\n", request.out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace kxsim
