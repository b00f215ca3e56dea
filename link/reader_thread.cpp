// ReaderThread: reads the port in blocks of up to 64 bytes and hands each byte
// to the receiver of the active link.
//
// Wherever a pass of the loop would find nothing to do (a record waiting for
// the host with bytes still buffered, the port released for background, no
// port open), the reader sleeps until the host changes something instead of
// testing its flags in a loop; every host-side change is followed by a wake.
// After a failed read it waits as long as an empty read would take, so a
// vanished device cannot turn the loop into a storm of failing reads.
#include "link/reader_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "link/port_discovery.h"
#include "link/port_write.h"
#include "plugin/diagnostics.h"
#include "plugin/plugin_state.h"
#include "protocols/bgapi.h"
#include "protocols/ble_link.h"
#include "protocols/command_protocol.h"
#include "protocols/tilde_receiver.h"

namespace kx {

namespace {

constexpr std::uint32_t kBlockSize = 64;
// What a timed-out read of a whole block takes (64 × 1 ms + 1 ms).
constexpr auto kFailedReadPause = std::chrono::milliseconds(65);

std::mutex wakeMutex;
std::condition_variable wakeSignal;
std::uint64_t wakeCount = 0;  // guarded by wakeMutex

Shared<std::uint8_t> stopRequested;

std::uint64_t wakeSnapshot() {
    std::lock_guard lock(wakeMutex);
    return wakeCount;
}

#if defined(KX_BENCH_SPINNING_READER)
// Benchmark-only variant: the reader tests its flags in a loop instead of
// sleeping, to show side by side what the waits save. Never shipped.
void waitForWake(std::uint64_t) {}
void waitForWakeOrPause(std::uint64_t) {}
#else
void waitForWake(std::uint64_t seen) {
    std::unique_lock lock(wakeMutex);
    wakeSignal.wait(lock, [&] { return wakeCount != seen; });
}

void waitForWakeOrPause(std::uint64_t seen) {
    std::unique_lock lock(wakeMutex);
    wakeSignal.wait_for(lock, kFailedReadPause, [&] { return wakeCount != seen; });
}
#endif

bool running() { return expectedLength > 0 && !stopRequested; }

void readerMain() {
    std::uint8_t readBuffer[kBlockSize];
    std::uint32_t readCount = 0;
    std::uint32_t readIndex = 0;

    while (running()) {
        // Taken before any condition is looked at: a host change made after
        // this point makes the wait at the end of the pass return at once.
        const std::uint64_t seen = wakeSnapshot();
        bool receiveFailed = false;
        bool readFailed = false;
        bool nothingToDo = false;
        bool tryRead = true;

        if (!suspended) {
            while (recordLength.load(std::memory_order_acquire) < expectedLength && readIndex < readCount &&
                   !suspendRequested) {
                const std::uint8_t b = readBuffer[readIndex++];
                if (receiveFailed) continue;
                if (tildeLink)
                    receiveTildeByte(b);
                else if (commandLink)
                    receiveCommandByte(b);
                else if (!bgapiReceiveByte(b))
                    receiveFailed = true;
            }
            if (receiveFailed) {
                std::uint8_t identity[6];
                bikeIdentity.copyTo(identity);
                bleStartLink(identity);
            }
            if (suspendRequested) {
                diag("Z4!\n");
                suspendRequested = 0;
                suspended = 1;
                closeBikePort();
                tryRead = false;
            }
        } else if (resumeRequested) {
            diag("Z5!\n");
            resumeRequested = 0;
            suspended = 0;
            openBikePort();
        } else {
            tryRead = false;
            nothingToDo = true;  // released for background, no resume asked
        }

        if (tryRead) {
            if (readIndex == readCount) {
                const PortHandle port = portHandle;
                if (port == kNoPort) {
                    readCount = 0;
                    nothingToDo = true;
                } else {
                    const IoResult r = ports().readPort(port, readBuffer, kBlockSize);
                    if (r.ok) {
                        readCount = r.count;
                    } else {
                        if (r.error != kErrorIoPending) diag("Y3: %d\n", static_cast<int>(r.error));
                        readCount = 0;
                        readFailed = true;
                    }
                }
                readIndex = 0;
            } else if (recordLength.load(std::memory_order_acquire) >= expectedLength) {
                nothingToDo = true;  // a record waits for the host; keep the rest of the block
            }
            // Otherwise bytes are left from before a suspension: the next
            // pass hands them on.
        }

        if (!running()) break;
        if (nothingToDo)
            waitForWake(seen);
        else if (readFailed)
            waitForWakeOrPause(seen);
    }
}

// The thread object outlives any one connection; at unload a running reader
// is stopped so that no thread runs in unmapped code.
struct ReaderHolder {
    std::thread thread;
    ~ReaderHolder() {
        if (!thread.joinable()) return;
        stopRequested = 1;
        interruptReader();
#if defined(_WIN32)
        // Joining under the loader lock would deadlock; the reader ends
        // within one pass on its own.
        thread.detach();
#else
        thread.join();
#endif
    }
};

ReaderHolder& holder() {
    static ReaderHolder h;
    return h;
}

}  // namespace

void wakeReader() {
    {
        std::lock_guard lock(wakeMutex);
        ++wakeCount;
    }
    wakeSignal.notify_all();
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
    stopRequested = 0;
    try {
        h.thread = std::thread(readerMain);
    } catch (const std::system_error&) {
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
