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

// Producers: the reader and the host threads, serialised by `producerMutex`
// (held only to copy one record). Consumer: the writer thread, which reads
// between `tail` and `head` without the lock.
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
CaptureFileHandle file = kNoCaptureFile;
std::string filePath;
// The file this process captured into last and its size, so that a later
// connection to the same file appends to it.
std::string previousPath;
std::uint64_t previousSize = 0;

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
    if (size == 0) return;
    const std::size_t start = at & kRingMask;
    const std::size_t first = size < kRingSize - start ? size : kRingSize - start;
    std::memcpy(&ring[start], data, first);
    if (first < size) std::memcpy(&ring[0], data + first, size - first);
}

// Copies one record into the ring; false when it does not fit. Caller holds
// producerMutex.
bool putRecord(CaptureKind kind, std::uint64_t micros, const Piece* pieces, std::size_t pieceCount) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < pieceCount; ++i) length += pieces[i].size;
    std::uint8_t header[1 + 10 + 10];
    header[0] = static_cast<std::uint8_t>(kind);
    std::size_t headerSize = 1;
    headerSize += putVarint(header + headerSize, micros - lastMicros);
    headerSize += putVarint(header + headerSize, length);
    const std::size_t total = headerSize + length;
    const std::uint64_t h = head.load(std::memory_order_relaxed);
    if (h - tail.load(std::memory_order_acquire) + total > kRingSize) return false;
    copyIn(h, header, headerSize);
    std::uint64_t at = h + headerSize;
    for (std::size_t i = 0; i < pieceCount; ++i) {
        copyIn(at, pieces[i].data, pieces[i].size);
        at += pieces[i].size;
    }
    head.store(at, std::memory_order_release);
    lastMicros = micros;
    fileBytes += total;
    return true;
}

void putNote(const char* text, std::uint64_t micros) {
    const Piece piece{reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
    putRecord(CaptureKind::Note, micros, &piece, 1);
}

void record(CaptureKind kind, const Piece* pieces, std::size_t pieceCount) {
    if (!running.load(std::memory_order_relaxed)) return;
    bool reachedNow = false;
    bool wakeWriter = false;
    {
        std::lock_guard lock(producerMutex);
        if (!running.load(std::memory_order_relaxed) || limitReached ||
            writeFailed.load(std::memory_order_relaxed))
            return;
        const std::uint64_t micros = nowMicros();
        std::size_t length = 0;
        for (std::size_t i = 0; i < pieceCount; ++i) length += pieces[i].size;
        if (lostBytes > 0) {
            char text[80];
            std::snprintf(text, sizeof text, "%llu bytes lost: the capture buffer was full",
                          static_cast<unsigned long long>(lostBytes));
            const std::uint64_t before = head.load(std::memory_order_relaxed);
            putNote(text, micros);
            if (head.load(std::memory_order_relaxed) != before) lostBytes = 0;
        }
        const std::uint64_t limit = sizeLimit.load(std::memory_order_relaxed);
        if (fileBytes + length + 21 > limit - kLimitNoteRoom) {
            char text[64];
            std::snprintf(text, sizeof text, "capture limit of %llu MiB reached",
                          static_cast<unsigned long long>(limit >> 20));
            putNote(text, micros);
            limitReached = true;
            reachedNow = true;
        } else if (lostBytes > 0 || !putRecord(kind, micros, pieces, pieceCount)) {
            lostBytes += length;
        }
        const std::uint64_t fill =
            head.load(std::memory_order_relaxed) - tail.load(std::memory_order_relaxed);
        wakeWriter = fill >= kRingSize / 2;
    }
    if (reachedNow)
        diag("Capture: %llu MiB limit reached, capture ended\n",
             static_cast<unsigned long long>(sizeLimit.load(std::memory_order_relaxed) >> 20));
    if (wakeWriter || reachedNow) writer.wake.notify_one();
}

// Writes what the ring holds (writer thread only).
void drain() {
    const std::uint64_t h = head.load(std::memory_order_acquire);
    const std::uint64_t t = tail.load(std::memory_order_relaxed);
    if (h == t) return;
    if (!writeFailed.load(std::memory_order_relaxed)) {
        const std::size_t start = t & kRingMask;
        const std::size_t size = static_cast<std::size_t>(h - t);
        const std::size_t first = size < kRingSize - start ? size : kRingSize - start;
        bool ok = writeCaptureFile(file, &ring[start], first);
        if (ok && first < size) ok = writeCaptureFile(file, &ring[0], size - first);
        if (!ok) {
            writeFailed = true;
            diag("Capture: cannot write %s, capture ended\n", filePath.c_str());
        }
    }
    tail.store(h, std::memory_order_release);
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
    if (!writer.thread.joinable()) return;
    {
        std::lock_guard lock(producerMutex);
        running = false;
    }
    {
        std::lock_guard lock(writer.mutex);
        writer.stop = true;
    }
    writer.wake.notify_one();
    writer.thread.join();
    closeCaptureFile(file);
    file = kNoCaptureFile;
    previousPath = filePath;
    // A capture that ended early takes no more connections into its file.
    previousSize = writeFailed || limitReached ? sizeLimit.load() : fileBytes;
}

void startCapture(const std::string& path) {
    stopCapture();
    bool append = path == previousPath;
    if (append && previousSize >= sizeLimit.load() - kLimitNoteRoom) return;  // said so already
    bool empty = true;
    file = openCaptureFile(path.c_str(), append, empty);
    if (file == kNoCaptureFile) {
        diag("Capture: cannot open %s\n", path.c_str());
        return;
    }
    append = append && !empty;  // removed or emptied since: start afresh
    if (!append && !writeCaptureFile(file, kFileHeader, sizeof kFileHeader)) {
        diag("Capture: cannot write %s, capture ended\n", path.c_str());
        closeCaptureFile(file);
        file = kNoCaptureFile;
        return;
    }
    if (!ring) ring = std::make_unique<std::uint8_t[]>(kRingSize);
    filePath = path;
    {
        std::lock_guard lock(producerMutex);
        head = 0;
        tail = 0;
        lastMicros = nowMicros();
        fileBytes = append ? previousSize : sizeof kFileHeader;
        lostBytes = 0;
        limitReached = false;
        writeFailed = false;
    }
    writer.stop = false;
    try {
        writer.thread = std::thread(writerMain);
    } catch (const std::system_error&) {
        diag("Capture: cannot start its writer, no capture\n");
        closeCaptureFile(file);
        file = kNoCaptureFile;
        return;
    }
    // Only now: a record made before the writer runs would still be written,
    // but one made before the file is open would not.
    running = true;
}

#if !defined(_WIN32)
// A capture still running at unload is ended so that no thread runs in
// unmapped code.
struct WriterHolder {
    ~WriterHolder() { stopCapture(); }
} writerHolder;
#endif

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
    if (!running) return;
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

bool captureRunning() { return running; }

void setCaptureSizeLimit(std::uint64_t mebibytes) {
    sizeLimit = mebibytes == 0 ? kCaptureSizeLimit : mebibytes << 20;
}

}  // namespace kx
