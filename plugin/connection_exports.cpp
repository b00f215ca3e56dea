// KXConnectBike, KXCloseBike, PS4SetBackground: a connection's life cycle
// (link/connection.h), and the background release and resume the reader
// takes (link/reader_thread.h).
#include "KXPlugin.h"
#include "core/capture.h"
#include "core/diagnostics.h"
#include "core/port_write.h"
#include "core/sensor_record.h"
#include "link/bike_links.h"
#include "link/connection.h"
#include "link/port_discovery.h"
#include "link/reader_thread.h"
#include "plugin/export_boundary.h"

using namespace kx;

extern "C" KX_API void KXConnectBike(BikeState* state, const BikeAddress* wanted, KXBool acceptA,
                                     KXBool acceptB, KXBool acceptC) try {
    if (state == nullptr) return;
    diag("Connect bike\n");
    if (recordHandOver().expectedLength.load() > 0) return;
    CaptureConnectScope capture(state, wanted, acceptA, acceptB, acceptC);

    if (!setUpLink(*state, openBikePort(), wanted, acceptA, acceptB, acceptC)) return;

    if (!startReaderThread()) {
        // The port stays open; the next discovery closes it first.
        recordHandOver().expectedLength.store(0);
        state->linkKind = NotFound;
        state->connected = 0;
    }
} catch (...) {
    exportFailed("KXConnectBike");
}

extern "C" KX_API void KXCloseBike(void) try {
    if (recordHandOver().expectedLength.load() <= 0) return;
    diag("CloseBike\n");
    CaptureCloseScope capture;
    activeBikeLink().close();
    recordHandOver().expectedLength.store(0);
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
        readerFlags().suspendRequested.store(1);
        // A resume still waiting would reopen the port right after this
        // release, against the host's latest wish. (Set first: a resume the
        // reader takes meanwhile is followed by this release.)
        readerFlags().resumeRequested.store(0);
    } else {
        // The reader sets suspended before it clears the request (release),
        // so read in this order no release falls between the two.
        const bool requested = readerFlags().suspendRequested.load(std::memory_order_acquire) != 0;
        const bool released = readerFlags().suspended.load(std::memory_order_acquire) != 0;
        if (released) {
            // A release asked for again while released is dropped: the
            // reader would take it after this resume and end released
            // against the host's latest wish.
            readerFlags().suspendRequested.store(0);
            readerFlags().resumeRequested.store(1);
        } else if (requested) {
            readerFlags().resumeRequested.store(1);  // about to be released: released, then reopened
        }
        // Otherwise nothing is released or about to be: the resume has nothing
        // to undo, and kept for later it would undo the next release.
    }
    interruptReader();
} catch (...) {
    exportFailed("PS4SetBackground");
}
