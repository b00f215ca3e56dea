#pragma once
// The capture: when KX_CAPTURE names a file at KXConnectBike, every block read
// from the port, every message written to it and the host calls that shape
// the ride go into that file, for a developer to read (kxsim dump) and play
// again (kxsim replay).
//
// File format, version 1 (all integers little-endian; "varint" is an unsigned
// LEB128 number, 7 bits a byte, low bits first):
//
//   header   8 bytes: "KXCAP" 0x1A, the version (1), 0
//   record   kind (1 byte), delta (varint), length (varint), `length` bytes
//
// `delta` is the microseconds since the previous record (since the header for
// the first one). A Port record starts the clock of the records after it:
// their time is counted from that port's opening. Kinds:
//
//   1 Port    the port was opened: link kind (1 byte), path length (1 byte),
//             the path, then the port's description (the rest)
//   2 Device  one block as read from the port
//   3 Host    one message as written to the port (a BGAPI message whole)
//   4 Marker  a host call: its code (CaptureMarker) and its arguments
//   5 Note    a text from the capture itself (bytes lost, limit reached)
//
// Readers skip records of kinds they do not know. A file holds one process's
// connections one after another, each opened by a Connect marker; a later
// connection to the same file in the same process appends to it.
//
// Costs: a test of one flag while no capture runs. While one runs, the reader
// and host threads copy each record into a preallocated ring (a short lock
// shared only by the two of them); a writer thread of its own empties the ring
// into the file at least every quarter second and at KXCloseBike. Nothing
// blocks on the file. A full ring loses the record (a Note says how much);
// at 64 MiB the capture stops with one line; a failing file stops it with
// one line; the ride goes on either way.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "KXPlugin.h"
#include "platform/capture_file.h"

namespace kx {

enum class CaptureKind : std::uint8_t { Port = 1, Device = 2, Host = 3, Marker = 4, Note = 5 };

// Marker codes and their argument bytes.
enum class CaptureMarker : std::uint8_t {
    Connect = 1,     // accept A, B, C (1 byte each), then the wanted address (6) if one was given
    Close = 2,       // none
    Background = 3,  // 1 background, 0 foreground
    Resistance = 4,  // the level asked
    Headset = 5,     // 1 worn, 0 not
    Reprogram = 6,   // the image file's path
};

inline constexpr std::uint8_t kCaptureVersion = 1;
inline constexpr std::uint64_t kCaptureSizeLimit = 64ull << 20;

// The capture group: its ring, its file and what it has written. Producers
// are the reader and the host threads, serialised by `producerMutex` (held
// only to copy one record); the consumer is the capture's writer thread,
// which reads between `tail` and `head` without the lock. The rest is the
// host's, at connect and close.
struct CaptureState {
    std::mutex producerMutex;
    std::unique_ptr<std::uint8_t[]> ring;  // allocated at the first capture, kept
    std::atomic<std::uint64_t> head{0};
    std::atomic<std::uint64_t> tail{0};
    std::atomic<bool> running{false};  // records are taken
    std::atomic<bool> writeFailed{false};
    std::uint64_t lastMicros = 0;  // guarded by producerMutex
    std::uint64_t fileBytes = 0;   // guarded by producerMutex
    std::uint64_t lostBytes = 0;   // guarded by producerMutex
    bool limitReached = false;     // guarded by producerMutex
    std::atomic<std::uint64_t> sizeLimit{kCaptureSizeLimit};
    CaptureFileHandle file = kNoCaptureFile;
    std::string filePath;
    // The file this process captured into last and its size, so that a later
    // connection to the same file appends to it.
    std::string previousPath;
    std::uint64_t previousSize = 0;
};

// The plugin's capture (plugin/plugin.cpp).
CaptureState& captureState();

// KXConnectBike's first act once it goes ahead: reads KX_CAPTURE and, when set,
// starts the capture with the Connect marker. At the end of the connect it
// ends the capture again when no bike was found.
class CaptureConnectScope {
public:
    CaptureConnectScope(BikeState* state, const BikeAddress* wanted, KXBool acceptA, KXBool acceptB,
                        KXBool acceptC);
    ~CaptureConnectScope();
    CaptureConnectScope(const CaptureConnectScope&) = delete;
    CaptureConnectScope& operator=(const CaptureConnectScope&) = delete;

private:
    BikeState* state_;
};

// KXCloseBike's: the Close marker at once; at its end everything captured is
// written and the file closed.
class CaptureCloseScope {
public:
    CaptureCloseScope();
    ~CaptureCloseScope();
    CaptureCloseScope(const CaptureCloseScope&) = delete;
    CaptureCloseScope& operator=(const CaptureCloseScope&) = delete;
};

// A port was opened (at connect, and again after background).
void capturePortOpened(const char* path, const char* description, std::int32_t linkKind);
// A block read from the port (reader thread).
void captureDeviceBytes(const std::uint8_t* bytes, std::uint32_t count);
// A message about to be written, in one or two pieces (either thread).
void captureHostMessage(const std::uint8_t* first, std::uint32_t firstCount,
                        const std::uint8_t* second = nullptr, std::uint32_t secondCount = 0);
// A host call with at most one argument byte.
void captureMarker(CaptureMarker code, std::uint8_t argument);
// A host call with a text argument (a path).
void captureMarkerText(CaptureMarker code, const char* text);

// True while a capture runs (tests).
bool captureRunning();
// Tests: a smaller size limit in whole MiB (0 restores 64 MiB).
void setCaptureSizeLimit(std::uint64_t mebibytes);

}  // namespace kx
