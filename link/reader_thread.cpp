// ReaderThread: reads the port in blocks of up to 64 bytes and hands each byte
// to the receiver of the active link.
//
// Each pass of the loop takes a request of the host, or hands on the bytes
// left in the block and reads the next, and says how it ends: straight on, or
// one of the waits of core/reader_wake.h wherever it would find nothing to do
// (no room left for records the host has not taken, with bytes still
// buffered, the port released for background, no port open). After a failed
// read it waits as long as an empty read would take, so a vanished device
// cannot turn the loop into a storm of failing reads; after a few in a row it
// closes the port and, as when a resume finds no port, looks for one of the
// link's kind about once a second until it is back.
#include "link/reader_thread.h"

#include <cstdint>
#include <thread>

#include "core/capture.h"
#include "core/diagnostics.h"
#include "core/port_write.h"
#include "core/reader_wake.h"
#include "core/sensor_record.h"
#include "link/bike_links.h"
#include "link/byte_path.h"
#include "link/connection.h"
#include "link/port_discovery.h"
#include "platform/module_lifetime.h"

namespace kx {

namespace {

constexpr std::uint32_t kBlockSize = 64;

// Failed reads in a row after which the device counts as gone: one is a
// glitch a driver may report, three a handle that no longer reads.
constexpr int kFailedReadsForLoss = 3;

bool running() {
    return recordHandOver().expectedLength.load() > 0 && readerFlags().stopRequested.load() == 0;
}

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

// The reader's own state, kept from one pass to the next.
class ReaderLoop {
public:
    // One pass: the request or the state of the port decides what it does.
    ReaderWait pass() {
        ReaderFlags& flags = readerFlags();
        if (flags.suspended.load()) return flags.resumeRequested.load() ? resume() : ReaderWait::UntilWake;
        if (flags.suspendRequested.load()) return release();
        if (flags.portMissing.load()) return lookForPort();
        handOnBuffered();
        if (flags.suspendRequested.load()) return ReaderWait::None;  // taken at the top of the next pass
        return readNextBlock();
    }

private:
    // Released, and a resume asked for: reopens the port, or goes on without.
    ReaderWait resume() {
        diag("Z5!\n");
        readerFlags().resumeRequested.store(0);
        // Bytes read before the release are handed on, or dropped by a link
        // that starts afresh.
        if (!activeBikeLink().keepsBytesOverRelease) readIndex = readCount = 0;
        if (!reopen()) readerFlags().portMissing.store(1);
        readerFlags().suspended.store(0, std::memory_order_release);  // after portMissing (portAway)
        return ReaderWait::None;
    }

    // A release asked for: lets go of the port.
    ReaderWait release() {
        diag("Z4!\n");
        // Released before the request is cleared: a resume asked for in
        // between then drops a repeated release (PS4SetBackground).
        readerFlags().suspended.store(1);
        readerFlags().suspendRequested.store(0, std::memory_order_release);  // after suspended (portAway)
        readerFlags().portMissing.store(0);
        dropPort();
        return ReaderWait::None;
    }

    // The port went missing: one discovery, then the pause until the next.
    ReaderWait lookForPort() {
        if (!reopen()) return ReaderWait::UntilWakeOrRediscovery;
        readIndex = readCount = 0;
        readerFlags().portMissing.store(0);
        return ReaderWait::None;
    }

    bool reopen() {
        if (!reopenPort()) return false;
        failedReads = 0;
        restartAtNextRead = true;
        return true;
    }

    // Hands on what is left of the block, as far as the host has room.
    void handOnBuffered() {
        if (restartBeforeNextByte && readIndex < readCount &&
            recordHandOver().recordLength.load(std::memory_order_acquire) <
                recordHandOver().expectedLength.load()) {
            restartCounterMemory();
            restartBeforeNextByte = false;
        }
        readIndex += handOnBytes(readBuffer + readIndex, readCount - readIndex);
    }

    // Reads the next block once the last is used up.
    ReaderWait readNextBlock() {
        if (recordHandOver().recordLength.load(std::memory_order_acquire) >=
            recordHandOver().expectedLength.load()) {
            // A complete record found the ring full: the host has not taken a
            // ring's worth of records. Keep it, and the rest of the block,
            // until the host makes room (or, if it just did, pass it on in the
            // next pass).
            return passedRecordsFullBeforeWait() ? ReaderWait::UntilWake : ReaderWait::None;
        }
        // Bytes left from before a suspension: the next pass hands them on.
        if (readIndex < readCount) return ReaderWait::None;
        readIndex = 0;
        readCount = 0;
        const PortHandle port = bikePort().portHandle.load();
        if (port == kNoPort) return ReaderWait::UntilWake;
        const IoResult r = ports().readPort(port, readBuffer, kBlockSize);
        if (r.ok) {
            tookBlock(r.count);
            return ReaderWait::None;
        }
        if (r.error == kErrorIoPending) return ReaderWait::UntilWakeOrPause;
        diag("Y3: %d\n", static_cast<int>(r.error));
        if (++failedReads < kFailedReadsForLoss) return ReaderWait::UntilWakeOrPause;
        // The device has gone: look for it again until it is back.
        failedReads = 0;
        readerFlags().portMissing.store(1);
        dropPort();
        return ReaderWait::None;
    }

    void tookBlock(std::uint32_t count) {
        readCount = count;
        captureDeviceBytes(readBuffer, count);
        failedReads = 0;
        if (restartAtNextRead && count > 0) {
            restartBeforeNextByte = true;
            restartAtNextRead = false;
        }
    }

    std::uint8_t readBuffer[kBlockSize];
    std::uint32_t readCount = 0;  // valid bytes in readBuffer
    std::uint32_t readIndex = 0;  // the next byte to hand on
    int failedReads = 0;          // in a row
    // After a reopen the bike's counter has moved on unseen. The counter
    // memory restarts just before the first byte read from the new port is
    // handed on: not for bytes left from before, and never while a record
    // still waits for the host.
    bool restartAtNextRead = false;
    bool restartBeforeNextByte = false;
};

void readerMain() {
    ReaderLoop reader;
    while (running()) {
        // Taken before any condition is looked at: a host change made after
        // this point makes the wait at the end of the pass return at once.
        const std::uint64_t seen = wakeSnapshot();
        const ReaderWait wait = reader.pass();
        if (!running()) break;
        waitForWake(seen, wait);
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
        readerFlags().stopRequested.store(1);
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
    readerFlags().suspendRequested.store(0);
    readerFlags().resumeRequested.store(0);
    readerFlags().suspended.store(0);
    readerFlags().portMissing.store(0);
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
    readerFlags().stopRequested.store(0);
    readerFlags().portMissing.store(0);  // a new connection starts with its port open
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
    readerFlags().stopRequested.store(1);
    interruptReader();
    h.thread.join();
    // A bike report handled during the close may have raised expectedLength
    // again; with the reader gone, the close stands.
    recordHandOver().expectedLength.store(0);
}

}  // namespace kx
