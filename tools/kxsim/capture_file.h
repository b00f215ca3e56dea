#pragma once
// Reading and writing the library's capture files (format: core/capture.h in
// the library; read here independently of it).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/kxsim/device_model.h"

namespace kxsim {

enum class EventKind : std::uint8_t { Port = 1, Device = 2, Host = 3, Marker = 4, Note = 5 };

struct CaptureEvent {
    EventKind kind;
    std::uint8_t rawKind;      // as in the file (kinds this reader does not know are kept)
    std::uint64_t micros;      // since the start of the capture
    std::uint64_t portMicros;  // since the last port opening (or the start)
    Bytes bytes;               // the record's payload
    // The connection the event belongs to (Port records: the one they open).
    int linkKind = 0;
    std::size_t connection = 0;  // 0 before the first Port record, then 1, 2, ...
};

struct Capture {
    std::uint8_t version = 0;
    std::vector<CaptureEvent> events;
    std::string truncation;  // empty, or why the file ends early (a crash mid-record)
};

inline constexpr std::uint8_t kCaptureFileVersion = 1;

// nullopt with `error` set when the file cannot be read or is not a capture;
// a file cut off inside a record keeps the records before it.
std::optional<Capture> readCapture(const std::string& path, std::string& error);
std::optional<Capture> parseCapture(const Bytes& file, std::string& error);

// The file form of a capture (its events' times and payloads as they are).
Bytes encodeCapture(const Capture& capture);

// A Port record's parts.
struct PortInfo {
    int linkKind = 0;
    std::string path;
    std::string description;
};
PortInfo portInfo(const CaptureEvent& port);

}  // namespace kxsim
