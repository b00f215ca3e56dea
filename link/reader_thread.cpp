// ReaderThread: reads the port in blocks of up to 64 bytes and hands each byte
// to the receiver of the active link.
//
// Wherever a pass of the loop would find nothing to do (no room left for
// records the host has not taken, with bytes still buffered, the port
// released for background, no port open), the reader sleeps until the host changes something instead of
// testing its flags in a loop; every host-side change is followed by a wake.
// After a failed read it waits as long as an empty read would take, so a
// vanished device cannot turn the loop into a storm of failing reads; after a
// few in a row it closes the port and, as when a resume finds no port, looks
// for one of the link's kind about once a second until it is back.
#include "link/reader_thread.h"

#include <cstdint>
#include <thread>

#include "link/bike_links.h"
#include "link/byte_path.h"
#include "link/capture.h"
#include "link/connection.h"
#include "link/port_discovery.h"
#include "link/port_write.h"
#include "link/sensor_record.h"
#include "platform/module_lifetime.h"
#include "plugin/diagnostics.h"
#include "ride/crank_speed.h"

namespace kx {

Shared<std::uint8_t> suspendRequested;
Shared<std::uint8_t> resumeRequested;
Shared<std::uint8_t> suspended;
Shared<std::uint8_t> portMissing;

namespace {

constexpr std::uint32_t kBlockSize = 64;

Shared<std::uint8_t> stopRequested;

bool running() { return expectedLength > 0 && !stopRequested; }

// Failed reads in a row after which the device counts as gone: one is a
// glitch a driver may report, three a handle that no longer reads.
constexpr int kFailedReadsForLoss = 3;

// Reopens a port of the link's kind after a release or a loss; true when the
// ride goes on through it.
bool reopenPort() {
    const std::int32_t kind = activeBikeLink().kind;
    if (openBikePort(kind) != kind) return false;
    reconnectLink();
    return true;
}

// The port is released or lost: the link counts as down until reopenPort.
void dropPort() {
    closeBikePort();
    cutOffLink();
}

void readerMain() {
    std::uint8_t readBuffer[kBlockSize];
    std::uint32_t readCount = 0;
    std::uint32_t readIndex = 0;
    int failedReads = 0;
    // After a reopen the bike's counter has moved on unseen. The counter
    // memory restarts just before the first byte read from the new port is
    // handed on: not for bytes left from before, and never while a record
    // still waits for the host.
    bool restartAtNextRead = false;
    bool restartBeforeNextByte = false;
    const auto reopen = [&] {
        if (!reopenPort()) return false;
        failedReads = 0;
        restartAtNextRead = true;
        return true;
    };

    while (running()) {
        // Taken before any condition is looked at: a host change made after
        // this point makes the wait at the end of the pass return at once.
        const std::uint64_t seen = wakeSnapshot();
        bool readFailed = false;
        bool nothingToDo = false;
        bool rediscover = false;
        bool tryRead = true;

        if (suspended) {
            tryRead = false;
            if (resumeRequested) {
                diag("Z5!\n");
                resumeRequested = 0;
                // Bytes read before the release are handed on, or dropped
                // by a link that starts afresh.
                if (!activeBikeLink().keepsBytesOverRelease) readIndex = readCount = 0;
                if (!reopen()) portMissing = 1;
                suspended.raw().store(0, std::memory_order_release);  // after portMissing (portAway)
            } else {
                nothingToDo = true;  // released for background, no resume asked
            }
        } else if (suspendRequested) {
            diag("Z4!\n");
            // Released before the request is cleared: a resume asked for in
            // between then drops a repeated release (PS4SetBackground).
            suspended = 1;
            suspendRequested.raw().store(0, std::memory_order_release);  // after suspended (portAway)
            portMissing = 0;
            dropPort();
            tryRead = false;
        } else if (portMissing) {
            tryRead = false;
            if (reopen()) {
                readIndex = readCount = 0;
                portMissing = 0;
            } else {
                rediscover = true;
            }
        } else {
            if (restartBeforeNextByte && readIndex < readCount &&
                recordLength.load(std::memory_order_acquire) < expectedLength) {
                restartCounterMemory();
                restartBeforeNextByte = false;
            }
            readIndex += handOnBytes(readBuffer + readIndex, readCount - readIndex);
            if (suspendRequested) tryRead = false;  // taken at the top of the next pass
        }

        if (tryRead) {
            if (recordLength.load(std::memory_order_acquire) >= expectedLength) {
                // A complete record found the ring full: the host has not
                // taken a ring's worth of records. Keep it, and the rest of
                // the block, until the host makes room (or, if it just did,
                // pass it on in the next pass).
                if (passedRecordsFullBeforeWait()) nothingToDo = true;
            } else if (readIndex == readCount) {
                const PortHandle port = portHandle;
                if (port == kNoPort) {
                    readCount = 0;
                    nothingToDo = true;
                } else {
                    const IoResult r = ports().readPort(port, readBuffer, kBlockSize);
                    if (r.ok) {
                        readCount = r.count;
                        captureDeviceBytes(readBuffer, r.count);
                        failedReads = 0;
                        if (restartAtNextRead && r.count > 0) {
                            restartBeforeNextByte = true;
                            restartAtNextRead = false;
                        }
                    } else {
                        if (r.error != kErrorIoPending) {
                            diag("Y3: %d\n", static_cast<int>(r.error));
                            ++failedReads;
                        }
                        readCount = 0;
                        readFailed = true;
                    }
                }
                readIndex = 0;
                if (failedReads >= kFailedReadsForLoss) {
                    // The device has gone: look for it again until it is back.
                    failedReads = 0;
                    portMissing = 1;
                    dropPort();
                    readFailed = false;
                }
            }
            // Otherwise bytes are left from before a suspension: the next
            // pass hands them on.
        }

        if (!running()) break;
        if (nothingToDo)
            waitForWake(seen);
        else if (rediscover)
            waitForWakeOrRediscovery(seen);
        else if (readFailed)
            waitForWakeOrPause(seen);
    }
}

// The thread object outlives any one connection.
//
// On posix systems a running reader is stopped and joined when the library is
// unloaded, so that no thread runs in unmapped code. On Windows the module is
// pinned once a reader has started (pinLibraryModule), so the library is
// never unloaded under it; the holder is never destroyed, because at process
// exit Windows has already ended the reader, perhaps holding a lock that
// stopping it would take, and joining under the loader lock would deadlock.
struct ReaderHolder {
    std::thread thread;
#if !defined(_WIN32)
    ~ReaderHolder() {
        if (!thread.joinable()) return;
        stopRequested = 1;
        interruptReader();
        thread.join();
    }
#endif
};

ReaderHolder& holder() {
#if defined(_WIN32)
    static ReaderHolder& h = *new ReaderHolder;
#else
    static ReaderHolder h;
#endif
    return h;
}

}  // namespace

void resetReaderRequests() {
    suspendRequested = 0;
    resumeRequested = 0;
    suspended = 0;
    portMissing = 0;
}

void interruptReader() {
    wakeReader();
    ports().interruptRead();
}

bool startReaderThread() {
    ReaderHolder& h = holder();
    // Every path that ends a connection joins its reader, so one left here
    // has already ended.
    if (h.thread.joinable()) h.thread.join();
    pinLibraryModule();
    stopRequested = 0;
    portMissing = 0;  // a new connection starts with its port open
    try {
        h.thread = std::thread(readerMain);
    } catch (...) {
        // No resources for a thread (std::system_error), or no memory for its
        // start (std::bad_alloc): the connection fails as a whole.
        return false;
    }
    return true;
}

void stopReaderThread() {
    ReaderHolder& h = holder();
    if (!h.thread.joinable()) return;
    stopRequested = 1;
    interruptReader();
    h.thread.join();
    // A bike report handled during the close may have raised expectedLength
    // again; with the reader gone, the close stands.
    expectedLength = 0;
}

}  // namespace kx
