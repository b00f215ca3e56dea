#include "tools/kxsim/capture_file.h"

#include <fstream>
#include <iterator>

namespace kxsim {

namespace {

constexpr std::uint8_t kMagic[6] = {'K', 'X', 'C', 'A', 'P', 0x1A};

bool readVarint(const Bytes& in, std::size_t& at, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= in.size()) return false;
        const std::uint8_t b = in[at++];
        value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

void putVarint(Bytes& out, std::uint64_t value) {
    do {
        std::uint8_t b = value & 0x7F;
        value >>= 7;
        if (value != 0) b |= 0x80;
        out.push_back(b);
    } while (value != 0);
}

}  // namespace

std::optional<Capture> parseCapture(const Bytes& file, std::string& error) {
    if (file.size() < 8 || !std::equal(kMagic, kMagic + 6, file.begin())) {
        error = "not a capture file";
        return std::nullopt;
    }
    Capture capture;
    capture.version = file[6];
    if (capture.version != kCaptureFileVersion) {
        error = "capture version " + std::to_string(capture.version) + " (this kxsim reads version 1)";
        return std::nullopt;
    }
    std::size_t at = 8;
    std::uint64_t micros = 0;
    std::uint64_t portStart = 0;
    int linkKind = 0;
    std::size_t connection = 0;
    while (at < file.size()) {
        const std::uint8_t kind = file[at++];
        std::uint64_t delta = 0;
        std::uint64_t length = 0;
        if (!readVarint(file, at, delta) || !readVarint(file, at, length) || length > file.size() - at) {
            capture.truncation = "the file ends inside a record at byte " + std::to_string(at);
            break;
        }
        CaptureEvent event{};
        event.rawKind = kind;
        event.kind = static_cast<EventKind>(kind);
        micros += delta;
        event.micros = micros;
        event.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        if (event.kind == EventKind::Port) {
            portStart = micros;
            ++connection;
            linkKind = event.bytes.empty() ? 0 : event.bytes[0];
        }
        event.portMicros = micros - portStart;
        event.linkKind = linkKind;
        event.connection = connection;
        capture.events.push_back(std::move(event));
    }
    return capture;
}

std::optional<Capture> readCapture(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseCapture(file, error);
}

Bytes encodeCapture(const Capture& capture) {
    Bytes out(kMagic, kMagic + 6);
    out.push_back(capture.version);
    out.push_back(0);
    std::uint64_t previous = 0;
    for (const CaptureEvent& event : capture.events) {
        out.push_back(event.rawKind);
        putVarint(out, event.micros - previous);
        previous = event.micros;
        putVarint(out, event.bytes.size());
        out.insert(out.end(), event.bytes.begin(), event.bytes.end());
    }
    return out;
}

PortInfo portInfo(const CaptureEvent& port) {
    PortInfo info;
    const Bytes& b = port.bytes;
    if (b.size() < 2) return info;
    info.linkKind = b[0];
    const std::size_t pathEnd = std::min<std::size_t>(b.size(), 2 + b[1]);
    info.path.assign(b.begin() + 2, b.begin() + static_cast<std::ptrdiff_t>(pathEnd));
    info.description.assign(b.begin() + static_cast<std::ptrdiff_t>(pathEnd), b.end());
    return info;
}

}  // namespace kxsim
