// The capture's ring, its writer thread and the records the hooks make; the
// format is described in capture.h.
#include "core/capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/diagnostics.h"
#include "platform/capture_file.h"
#include "platform/environment.h"

namespace kx {

namespace {

// A quarter second of the busiest link is a few kilobytes; a firmware update
// writes about 30 kB a second. A megabyte rides out a writer held up for
// many seconds by a slow disk.
constexpr std::size_t kRingSize = std::size_t{1} << 20;
constexpr std::size_t kRingMask = kRingSize - 1;
constexpr auto kWriterPeriod = std::chrono::milliseconds(250);
// Kept free below the limit for the note that says it was reached.
constexpr std::uint64_t kLimitNoteRoom = 64;
constexpr std::uint8_t kFileHeader[8] = {'K', 'X', 'C', 'A', 'P', 0x1A, kCaptureVersion, 0};

struct Piece {
    const std::uint8_t* data;
    std::size_t size;
};

// The writer thread and what it waits on.
struct Writer {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;  // guarded by mutex
    std::thread thread;
};
#if defined(_WIN32)
// Never destroyed, as the reader's holder is not: at process exit Windows has
// ended the writer thread before it lets the library clean up, wherever the
// thread was, perhaps holding the mutex or inside a wait on `wake`, and a
// joinable std::thread would end the process with std::terminate. A capture
// only runs while a connection does, whose reader pinned the module, so the
// library is never unloaded under a running writer either.
Writer& writer = *new Writer;
#else
Writer writer;
#endif

std::uint64_t nowMicros() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::size_t putVarint(std::uint8_t* out, std::uint64_t value) {
    std::size_t n = 0;
    do {
        std::uint8_t b = value & 0x7F;
        value >>= 7;
        if (value != 0) b |= 0x80;
        out[n++] = b;
    } while (value != 0);
    return n;
}

void copyIn(std::uint64_t at, const std::uint8_t* data, std::size_t size) {
    CaptureState& c = captureState();
    if (size == 0) return;
    const std::size_t start = at & kRingMask;
    const std::size_t first = size < kRingSize - start ? size : kRingSize - start;
    std::memcpy(&c.ring[start], data, first);
    if (first < size) std::memcpy(&c.ring[0], data + first, size - first);
}

// Copies one record into the ring; false when it does not fit. Caller holds
// producerMutex.
bool putRecord(CaptureKind kind, std::uint64_t micros, const Piece* pieces, std::size_t pieceCount) {
    CaptureState& c = captureState();
    std::size_t length = 0;
    for (std::size_t i = 0; i < pieceCount; ++i) length += pieces[i].size;
    std::uint8_t header[1 + 10 + 10];
    header[0] = static_cast<std::uint8_t>(kind);
    std::size_t headerSize = 1;
    headerSize += putVarint(header + headerSize, micros - c.lastMicros);
    headerSize += putVarint(header + headerSize, length);
    const std::size_t total = headerSize + length;
    const std::uint64_t h = c.head.load(std::memory_order_relaxed);
    if (h - c.tail.load(std::memory_order_acquire) + total > kRingSize) return false;
    copyIn(h, header, headerSize);
    std::uint64_t at = h + headerSize;
    for (std::size_t i = 0; i < pieceCount; ++i) {
        copyIn(at, pieces[i].data, pieces[i].size);
        at += pieces[i].size;
    }
    c.head.store(at, std::memory_order_release);
    c.lastMicros = micros;
    c.fileBytes += total;
    return true;
}

void putNote(const char* text, std::uint64_t micros) {
    const Piece piece{reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
    putRecord(CaptureKind::Note, micros, &piece, 1);
}

void record(CaptureKind kind, const Piece* pieces, std::size_t pieceCount) {
    CaptureState& c = captureState();
    if (!c.running.load(std::memory_order_relaxed)) return;
    bool reachedNow = false;
    bool wakeWriter = false;
    {
        std::lock_guard lock(c.producerMutex);
        if (!c.running.load(std::memory_order_relaxed) || c.limitReached ||
            c.writeFailed.load(std::memory_order_relaxed))
            return;
        const std::uint64_t micros = nowMicros();
        std::size_t length = 0;
        for (std::size_t i = 0; i < pieceCount; ++i) length += pieces[i].size;
        if (c.lostBytes > 0) {
            char text[80];
            std::snprintf(text, sizeof text, "%llu bytes lost: the capture buffer was full",
                          static_cast<unsigned long long>(c.lostBytes));
            const std::uint64_t before = c.head.load(std::memory_order_relaxed);
            putNote(text, micros);
            if (c.head.load(std::memory_order_relaxed) != before) c.lostBytes = 0;
        }
        const std::uint64_t limit = c.sizeLimit.load(std::memory_order_relaxed);
        if (c.fileBytes + length + 21 > limit - kLimitNoteRoom) {
            char text[64];
            std::snprintf(text, sizeof text, "capture limit of %llu MiB reached",
                          static_cast<unsigned long long>(limit >> 20));
            putNote(text, micros);
            c.limitReached = true;
            reachedNow = true;
        } else if (c.lostBytes > 0 || !putRecord(kind, micros, pieces, pieceCount)) {
            c.lostBytes += length;
        }
        const std::uint64_t fill =
            c.head.load(std::memory_order_relaxed) - c.tail.load(std::memory_order_relaxed);
        wakeWriter = fill >= kRingSize / 2;
    }
    if (reachedNow)
        diag("Capture: %llu MiB limit reached, capture ended\n",
             static_cast<unsigned long long>(c.sizeLimit.load(std::memory_order_relaxed) >> 20));
    if (wakeWriter || reachedNow) writer.wake.notify_one();
}

// Writes what the ring holds (writer thread only).
void drain() {
    CaptureState& c = captureState();
    const std::uint64_t h = c.head.load(std::memory_order_acquire);
    const std::uint64_t t = c.tail.load(std::memory_order_relaxed);
    if (h == t) return;
    if (!c.writeFailed.load(std::memory_order_relaxed)) {
        const std::size_t start = t & kRingMask;
        const std::size_t size = static_cast<std::size_t>(h - t);
        const std::size_t first = size < kRingSize - start ? size : kRingSize - start;
        bool ok = writeCaptureFile(c.file, &c.ring[start], first);
        if (ok && first < size) ok = writeCaptureFile(c.file, &c.ring[0], size - first);
        if (!ok) {
            c.writeFailed.store(true);
            diag("Capture: cannot write %s, capture ended\n", c.filePath.c_str());
        }
    }
    c.tail.store(h, std::memory_order_release);
}

void writerMain() {
    std::unique_lock lock(writer.mutex);
    while (true) {
        writer.wake.wait_for(lock, kWriterPeriod, [] { return writer.stop; });
        const bool stop = writer.stop;
        lock.unlock();
        drain();
        lock.lock();
        if (stop) return;
    }
}

void stopCapture() {
    CaptureState& c = captureState();
    if (!writer.thread.joinable()) return;
    {
        std::lock_guard lock(c.producerMutex);
        c.running.store(false);
    }
    {
        std::lock_guard lock(writer.mutex);
        writer.stop = true;
    }
    writer.wake.notify_one();
    writer.thread.join();
    closeCaptureFile(c.file);
    c.file = kNoCaptureFile;
    c.previousPath = c.filePath;
    // A capture that ended early takes no more connections into its file.
    c.previousSize = c.writeFailed.load() || c.limitReached ? c.sizeLimit.load() : c.fileBytes;
}

#if !defined(_WIN32)
// A capture still running at unload is ended so that no thread runs in
// unmapped code. Made at the first capture, after the plugin's capture state,
// so it is destroyed before that state.
struct WriterHolder {
    ~WriterHolder() { stopCapture(); }
};
#endif

void startCapture(const std::string& path) {
    CaptureState& c = captureState();
    stopCapture();
    bool append = path == c.previousPath;
    if (append && c.previousSize >= c.sizeLimit.load() - kLimitNoteRoom) return;  // said so already
    bool empty = true;
    c.file = openCaptureFile(path.c_str(), append, empty);
    if (c.file == kNoCaptureFile) {
        diag("Capture: cannot open %s\n", path.c_str());
        return;
    }
    append = append && !empty;  // removed or emptied since: start afresh
    if (!append && !writeCaptureFile(c.file, kFileHeader, sizeof kFileHeader)) {
        diag("Capture: cannot write %s, capture ended\n", path.c_str());
        closeCaptureFile(c.file);
        c.file = kNoCaptureFile;
        return;
    }
    if (!c.ring) c.ring = std::make_unique<std::uint8_t[]>(kRingSize);
    c.filePath = path;
    {
        std::lock_guard lock(c.producerMutex);
        c.head.store(0);
        c.tail.store(0);
        c.lastMicros = nowMicros();
        c.fileBytes = append ? c.previousSize : sizeof kFileHeader;
        c.lostBytes = 0;
        c.limitReached = false;
        c.writeFailed.store(false);
    }
#if !defined(_WIN32)
    static WriterHolder holder;
#endif
    writer.stop = false;
    try {
        writer.thread = std::thread(writerMain);
    } catch (const std::system_error&) {
        diag("Capture: cannot start its writer, no capture\n");
        closeCaptureFile(c.file);
        c.file = kNoCaptureFile;
        return;
    }
    // Only now: a record made before the writer runs would still be written,
    // but one made before the file is open would not.
    c.running.store(true);
}

}  // namespace

CaptureConnectScope::CaptureConnectScope(BikeState* state, const BikeAddress* wanted, KXBool acceptA,
                                         KXBool acceptB, KXBool acceptC)
    : state_(nullptr) {
    // Set to nothing counts as not set.
    const std::optional<std::string> path = environmentVariable("KX_CAPTURE");
    if (!path || path->empty()) {
        stopCapture();  // unset since the last connection
        return;
    }
    startCapture(*path);
    if (!captureState().running.load()) return;
    state_ = state;
    std::uint8_t arguments[10] = {static_cast<std::uint8_t>(CaptureMarker::Connect), acceptA, acceptB,
                                  acceptC};
    if (wanted != nullptr) std::memcpy(arguments + 4, wanted->bytes, 6);
    const Piece piece{arguments, wanted != nullptr ? 10u : 4u};
    record(CaptureKind::Marker, &piece, 1);
}

CaptureConnectScope::~CaptureConnectScope() {
    if (state_ != nullptr && state_->linkKind <= 0) stopCapture();
}

CaptureCloseScope::CaptureCloseScope() {
    const std::uint8_t code = static_cast<std::uint8_t>(CaptureMarker::Close);
    const Piece piece{&code, 1};
    record(CaptureKind::Marker, &piece, 1);
}

CaptureCloseScope::~CaptureCloseScope() { stopCapture(); }

void capturePortOpened(const char* path, const char* description, std::int32_t linkKind) {
    const std::size_t pathSize = std::strlen(path) < 255 ? std::strlen(path) : 255;
    const std::uint8_t head2[2] = {static_cast<std::uint8_t>(linkKind), static_cast<std::uint8_t>(pathSize)};
    const Piece pieces[] = {{head2, 2},
                            {reinterpret_cast<const std::uint8_t*>(path), pathSize},
                            {reinterpret_cast<const std::uint8_t*>(description), std::strlen(description)}};
    record(CaptureKind::Port, pieces, 3);
}

void captureDeviceBytes(const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 0) return;
    const Piece piece{bytes, count};
    record(CaptureKind::Device, &piece, 1);
}

void captureHostMessage(const std::uint8_t* first, std::uint32_t firstCount, const std::uint8_t* second,
                        std::uint32_t secondCount) {
    const Piece pieces[] = {{first, firstCount}, {second, secondCount}};
    record(CaptureKind::Host, pieces, secondCount > 0 ? 2 : 1);
}

void captureMarker(CaptureMarker code, std::uint8_t argument) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(code), argument};
    const Piece piece{bytes, 2};
    record(CaptureKind::Marker, &piece, 1);
}

void captureMarkerText(CaptureMarker code, const char* text) {
    const std::uint8_t c = static_cast<std::uint8_t>(code);
    const std::size_t size = text == nullptr ? 0 : std::strlen(text);
    const Piece pieces[] = {{&c, 1},
                            {reinterpret_cast<const std::uint8_t*>(text), size < 1024 ? size : 1024}};
    record(CaptureKind::Marker, pieces, 2);
}

bool captureRunning() { return captureState().running.load(); }

void setCaptureSizeLimit(std::uint64_t mebibytes) {
    captureState().sizeLimit.store(mebibytes == 0 ? kCaptureSizeLimit : mebibytes << 20);
}

}  // namespace kx
