// Connection lifecycle: KXConnectBike, KXCloseBike, PS4SetBackground.
#include "link/connection.h"

#include "link/bike_links.h"
#include "link/capture.h"
#include "link/port_discovery.h"
#include "link/port_write.h"
#include "link/reader_thread.h"
#include "link/sensor_record.h"
#include "plugin/diagnostics.h"
#include "plugin/export_boundary.h"
#include "protocols/ble_scan_filter.h"
#include "protocols/connected_bike.h"
#include "ride/crank_speed.h"

using namespace kx;

namespace {

void resetBikeState(BikeState& s, std::int32_t kind) {
    s.linkKind = kind;
    s.recordTime = 0.0f;
    s.pulseTime = 0.0f;
    s.heartRate = 0.0f;
    s.speed = 0.0f;
    s.updateProgress = 0.0f;
    s.voltage = -1.0f;
    s.crankCount = 0;
    s.analogInput = -1;
    s.hardwareType = -1;
    s.firmwareVersion = -1;
    s.button0 = s.button1 = s.button2 = s.button3 = s.button4 = 0;
    s.button5 = s.button6 = s.button7 = s.button8 = s.button9 = 0;
    for (auto& b : s.identity) b = 0;
}

}  // namespace

extern "C" KX_API void KXConnectBike(BikeState* state, const BikeAddress* wanted, KXBool acceptA,
                                     KXBool acceptB, KXBool acceptC) try {
    if (state == nullptr) return;
    diag("Connect bike\n");
    if (expectedLength.load() > 0) return;
    CaptureConnectScope capture(state, wanted, acceptA, acceptB, acceptC);

    if (!setUpLink(*state, openBikePort(), wanted, acceptA, acceptB, acceptC)) return;

    if (!startReaderThread()) {
        // The port stays open; the next discovery closes it first.
        expectedLength.store(0);
        state->linkKind = NotFound;
        state->connected = 0;
    }
} catch (...) {
    exportFailed("KXConnectBike");
}

extern "C" KX_API void KXCloseBike(void) try {
    if (expectedLength.load() <= 0) return;
    diag("CloseBike\n");
    CaptureCloseScope capture;
    activeBikeLink().close();
    expectedLength.store(0);
    // Unlike a plain flag, this waits for the reader to end, so a connect
    // right after never leaves two readers on the port.
    stopReaderThread();
    closeBikePort();
} catch (...) {
    exportFailed("KXCloseBike");
}

extern "C" KX_API void PS4SetBackground(KXBool background) try {
    diag("set_background %d\n", background);
    captureMarker(CaptureMarker::Background, background ? 1 : 0);
    if (background) {
        suspendRequested.store(1);
        // A resume still waiting would reopen the port right after this
        // release, against the host's latest wish. (Set first: a resume the
        // reader takes meanwhile is followed by this release.)
        resumeRequested.store(0);
    } else {
        // The reader sets suspended before it clears the request (release),
        // so read in this order no release falls between the two.
        const bool requested = suspendRequested.load(std::memory_order_acquire) != 0;
        const bool released = suspended.load(std::memory_order_acquire) != 0;
        if (released) {
            // A release asked for again while released is dropped: the
            // reader would take it after this resume and end released
            // against the host's latest wish.
            suspendRequested.store(0);
            resumeRequested.store(1);
        } else if (requested) {
            resumeRequested.store(1);  // about to be released: released, then reopened
        }
        // Otherwise nothing is released or about to be: the resume has nothing
        // to undo, and kept for later it would undo the next release.
    }
    interruptReader();
} catch (...) {
    exportFailed("PS4SetBackground");
}

namespace kx {

void resetLinkKind() {
    for (const BikeLink& link : bikeLinks())
        if (link.flag != nullptr) (activeLink().*link.flag).store(0);
}

bool setUpLink(BikeState& state, std::int32_t kind, const BikeAddress* wanted, KXBool acceptA, KXBool acceptB,
               KXBool acceptC) {
    resetBikeState(state, kind);
    activeLink().connectionNumber.store(activeLink().connectionNumber.load() + 1);
    resetLinkKind();
    typeThreeBike.store(0);
    gyroBike.store(0);
    acceptServiceA.store(acceptA);
    acceptServiceB.store(acceptB);
    acceptServiceC.store(acceptC);

    if (kind <= 0) {
        state.connected = 0;
        return false;
    }

    const BikeLink& link = bikeLinkOf(kind);
    recordLength.store(0, std::memory_order_release);
    dropPassedRecords();  // records the last connection's host never took
    // The counter memory may be the previous bike's, or this one's from long ago.
    restartCounterMemory();
    expectedLength.store(link.recordLength);
    if (link.flag != nullptr) (activeLink().*link.flag).store(1);
    link.start(state, wanted);
    return true;
}

void cutOffLink() { activeBikeLink().cutOff(); }

void reconnectLink() {
    // A record half filled from the old port would be finished with new bytes.
    if (recordLength.load(std::memory_order_relaxed) < expectedLength.load())
        recordLength.store(0, std::memory_order_relaxed);
    activeBikeLink().reopened();
}

void endConnectionForInit() {
    if (expectedLength.load() > 0) KXCloseBike();
    stopReaderThread();
    forgetDiscoveryReports();  // a new session logs why discovery fails afresh
}

}  // namespace kx
